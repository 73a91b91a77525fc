// The document count: one pooled client, one count request, the client handed back on every way
// out. Only while a client is held are exceptions caught and reported.
#include "platform/log/logger.h"
#include "shared_kit/elastic/elasticSim.h"
#include "shared_kit/elastic/exception_report.h"

namespace shared_kit::elastic {
namespace {

template <typename Holder, typename... MoreHolders>
const esclient::Query* QueryHeldBy(const std::any& value) noexcept {
  if (const auto* holder = std::any_cast<Holder>(&value)) return StructuredQueryIn(*holder);
  if constexpr (sizeof...(MoreHolders) > 0) {
    return QueryHeldBy<MoreHolders...>(value);
  } else {
    return nullptr;
  }
}

std::int64_t CountWithReport(const esclient::Client& client, const std::string& index,
                             const esclient::Query* query) {
  std::int64_t answer = 0;
  try {
    esclient::CountResult result = client.Count(index, query);
    if (result.error) platform::log::Println("统计出错", result.error->message);
    // Set only after the failure line, so that an exception while logging leaves the answer 0.
    answer = result.count;
  } catch (...) {
    ReportCaughtException();
  }
  return answer;
}

}  // namespace

const esclient::Query* StructuredQueryIn(const std::any& query) noexcept {
  return QueryHeldBy<std::shared_ptr<const esclient::Query>, std::shared_ptr<esclient::Query>,
                     const esclient::Query*, esclient::Query*>(query);
}

std::int64_t Elastic::CountWithQuery(const std::string& index, const esclient::Query* query) {
  ClientHandle client = GetEsConn();
  // Nothing below can throw before the hand-back: the report catches everything while counting.
  const std::int64_t answer = client ? CountWithReport(*client, index, query) : 0;
  DestoryEsConn(std::move(client));
  return answer;
}

}  // namespace shared_kit::elastic
