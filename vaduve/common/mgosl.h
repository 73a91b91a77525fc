// The base library's shared lookup tables. They are made empty by InitModule, which the program
// calls first thing in main: start-up order across files is not left to static initialisation.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vaduve::common {

using Record = std::map<std::string, std::any>;
using RecordTable = std::map<std::string, std::vector<Record>>;
using CountTable = std::map<std::string, int64_t>;

// Makes `arr` and `saveCount` empty. Runs once, on the start-up thread, before anything else.
void InitModule();

// Read-only views for tests; valid after InitModule.
const RecordTable& ArrForTesting();
const CountTable& SaveCountForTesting();

}  // namespace vaduve::common
