#include "vaduve/common/mgosl.h"

#include <cassert>
#include <optional>

namespace vaduve::common {
namespace {

// std::optional is constant-initialised, so the tables hold no value until InitModule runs,
// whatever the order of dynamic initialisation.
std::optional<RecordTable> arr;
std::optional<CountTable> saveCount;

}  // namespace

void InitModule() {
  arr.emplace();
  saveCount.emplace();
}

const RecordTable& ArrForTesting() {
  assert(arr.has_value());
  return *arr;
}

const CountTable& SaveCountForTesting() {
  assert(saveCount.has_value());
  return *saveCount;
}

}  // namespace vaduve::common
