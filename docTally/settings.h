// The two password settings of docTally, read from the environment. They have no built-in
// default: a run without them stops before it contacts anything.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace doctally {

inline constexpr const char* kMgoPasswordVariable = "DOCTALLY_MGO_PASSWORD";
inline constexpr const char* kEsPasswordVariable = "DOCTALLY_ES_PASSWORD";

struct Settings {
  std::string mgoPassword;
  std::string esPassword;
};

// Every variable that is not set, in the order above, so that one run names them all.
struct MissingSettings {
  std::vector<std::string> variables;
};

// A variable that is set, even to the empty text, is taken unchanged.
using Lookup = std::function<std::optional<std::string>(const char* name)>;
std::variant<Settings, MissingSettings> ReadSettings(const Lookup& lookup);

// One line, without a line end, naming every missing variable.
std::string MissingSettingsMessage(const MissingSettings& missing);

std::optional<std::string> FromEnvironment(const char* name);

}  // namespace doctally
