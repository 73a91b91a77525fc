// Module-wide state of the elastic module.
#pragma once

#include <string>
#include <unordered_map>

namespace shared_kit::elastic {

// Creates the module's lookup table LocCity, empty. The program calls this once at start-up,
// before its own variables are made, which fixes the order that static initialisation would not.
void InitModule();

// The module's lookup table from text keys to text values; nothing in the tools reads or writes
// it after start-up.
const std::unordered_map<std::string, std::string>& LocCity();

}  // namespace shared_kit::elastic
