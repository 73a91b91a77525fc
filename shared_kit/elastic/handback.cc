// Hand-back: a used client goes back into the pool if room comes soon enough; otherwise the pool
// has all the clients it can hold, and this one is stopped.
#include "shared_kit/elastic/elasticSim.h"

namespace shared_kit::elastic {

void Elastic::DestoryEsConn(ClientHandle client) {
  if (Pool->PutFor(client, timing.handBackWait)) return;
  if (client) client->Stop();
}

}  // namespace shared_kit::elastic
