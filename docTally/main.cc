// docTally: connects the two document stores, fills the search pool and logs the number of
// documents in the index "bidding".
#include <any>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "docTally/count_query.h"
#include "docTally/settings.h"
#include "platform/log/logger.h"
#include "platform/queue/bounded_queue.h"
#include "shared_kit/elastic/elasticSim.h"
#include "shared_kit/elastic/elasticutil.h"
#include "vaduve/common/mgosl.h"
#include "vaduve/mongodb/driver.h"
#include "vaduve/mongodb/mongodb.h"

namespace doctally {
namespace {

using shared_kit::elastic::Elastic;
using vaduve::mongodb::MongodbSim;
using UpdateRecord = std::map<std::string, std::any>;

// The program's variables. Each is set once during start-up and never destroyed: the process
// ends while clients' background work still runs, and nothing may tear down what it uses.
MongodbSim* Mgo = nullptr;
MongodbSim* Mgos = nullptr;
Elastic* Es = nullptr;
platform::BoundedQueue<std::vector<UpdateRecord>>* updateEsPool = nullptr;
platform::BoundedQueue<bool>* updateEsSp = nullptr;

void InitVariables() {
  updateEsPool = new platform::BoundedQueue<std::vector<UpdateRecord>>(5000);
  updateEsSp = new platform::BoundedQueue<bool>(5);
}

void StartUp(const Settings& settings) {
  Mgo = vaduve::mongodb::NewMgoWithUser("127.0.0.1:27080,127.0.0.1:27081", "bidding", "root",
                                        settings.mgoPassword, 50)
            .release();
  Mgos = vaduve::mongodb::NewMgo("127.0.0.1:27080", "qrw", 50).release();

  auto* es = new Elastic;
  es->S_esurl = "http://127.0.0.1:9801";
  es->I_size = 20;
  es->Username = "rurid";
  es->Password = settings.esPassword;
  Es = es;
  Es->InitElasticSize();
}

void RunCount() {
  const std::int64_t count = Es->Count("bidding", std::any(std::string(kCountQueryText)));
  platform::log::Println("count", count);
}

}  // namespace
}  // namespace doctally

int main() {
  using namespace doctally;
  auto settings = ReadSettings(FromEnvironment);
  if (const auto* missing = std::get_if<MissingSettings>(&settings)) {
    std::fprintf(stderr, "%s\n", MissingSettingsMessage(*missing).c_str());
    return 2;  // through the driver's own clean-up, which removes what it made
  }
  // The run ends with _Exit, past the driver's clean-up: the counters name it made goes now.
  vaduve::mongodb::RemoveCountersNameMadeAtSetUp();

  // The start order, one step after another on this thread.
  vaduve::common::InitModule();
  shared_kit::elastic::InitModule();
  InitVariables();
  StartUp(std::get<Settings>(settings));
  RunCount();

  // End at once: the clients' checks, the document stores' monitoring and any report lines
  // still being written end with the process; nothing is stopped, joined or destroyed.
  std::_Exit(0);
}
