#include "docTally/settings.h"

#include <cstdlib>

namespace doctally {

std::variant<Settings, MissingSetting> ReadSettings(const Lookup& lookup) {
  Settings settings;
  for (auto [name, target] : {std::pair{kMgoPasswordVariable, &settings.mgoPassword},
                              std::pair{kEsPasswordVariable, &settings.esPassword}}) {
    std::optional<std::string> value = lookup(name);
    if (!value) return MissingSetting{name};
    *target = std::move(*value);
  }
  return settings;
}

std::optional<std::string> FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace doctally
