/*
 * Reads both passwords through the given lookup, gathers every unset variable instead of stopping
 * at the first, and turns that list into one message line. FromEnvironment is the lookup that main
 * passes in.
 */
#include "docTally/settings.h"

#include <cstdlib>

namespace doctally {

std::variant<Settings, MissingSettings> ReadSettings(const Lookup& lookup) {
  Settings settings;
  MissingSettings missing;
  // Each pair joins a variable name to the Settings field it fills, so one loop serves both
  // passwords and keeps their order.
  for (auto [name, target] : {std::pair{kMgoPasswordVariable, &settings.mgoPassword},
                              std::pair{kEsPasswordVariable, &settings.esPassword}}) {
    std::optional<std::string> value = lookup(name);
    if (value) {
      *target = std::move(*value);
    } else {
      missing.variables.emplace_back(name);
    }
  }
  // Settings come back only when nothing is missing. A half-filled Settings never leaves this
  // function.
  if (!missing.variables.empty()) return missing;
  return settings;
}

std::string MissingSettingsMessage(const MissingSettings& missing) {
  const auto& names = missing.variables;
  if (names.size() == 1) {
    return "docTally: the environment variable " + names[0] + " must be set (it may be empty)";
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Joins the names as plain English. For the names A, B and C this gives "A, B and C", and for
    // two names it gives "A and B".
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return "docTally: the environment variables " + list + " must be set (they may be empty)";
}

std::optional<std::string> FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // Only an unset variable counts as missing. A variable set to empty text comes back as an empty
  // string.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace doctally
