#include "shared_kit/elastic/elasticutil.h"

namespace shared_kit::elastic {
namespace {

// Never destroyed: the process may end while background threads still run.
std::unordered_map<std::string, std::string>* locCity = nullptr;

}  // namespace

void InitModule() { locCity = new std::unordered_map<std::string, std::string>(); }

const std::unordered_map<std::string, std::string>& LocCity() {
  static const std::unordered_map<std::string, std::string> kNotStarted;
  return locCity ? *locCity : kNotStarted;
}

}  // namespace shared_kit::elastic
