// The document count: one pooled client, one count request, the client handed back on every way
// out. Only while a client is held are exceptions caught and reported.
#include "platform/log/logger.h"
#include "shared_kit/elastic/elasticSim.h"
#include "shared_kit/elastic/exception_report.h"

namespace shared_kit::elastic {
namespace {

// Only a structured query is applied; a text, a map, a number or nothing sends no body.
const esclient::Query* StructuredQueryIn(const std::any& query) {
  if (const auto* shared = std::any_cast<SharedQuery>(&query)) return shared->get();
  if (const auto* shared = std::any_cast<SharedMutableQuery>(&query)) return shared->get();
  return nullptr;
}

std::int64_t CountWithReport(const esclient::Client& client, const std::string& index,
                             const std::any& query) {
  std::int64_t answer = 0;
  try {
    esclient::CountResult result = client.Count(index, StructuredQueryIn(query));
    if (result.error) platform::log::Println("统计出错", result.error->message);
    // Set only after the failure line, so that an exception while logging leaves the answer 0.
    answer = result.count;
  } catch (...) {
    ReportCaughtException();
  }
  return answer;
}

}  // namespace

std::int64_t Elastic::Count(const std::string& index, const std::any& query) {
  ClientHandle client = GetEsConn();
  // Nothing below can throw before the hand-back: the report catches everything while counting.
  const std::int64_t answer = client ? CountWithReport(*client, index, query) : 0;
  DestoryEsConn(std::move(client));
  return answer;
}

}  // namespace shared_kit::elastic
