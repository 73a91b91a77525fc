#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "docTally/count_query.h"
#include "docTally/settings.h"

namespace {

TEST(CountQueryText, HasTheExactBytesAndLayout) {
  const std::string text(doctally::kCountQueryText);
  EXPECT_EQ(text.size(), 228u);
  EXPECT_NE(text.back(), '\n');
  std::vector<std::size_t> indents;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    indents.push_back(line.find_first_not_of(' '));
  }
  EXPECT_EQ(indents,
            (std::vector<std::size_t>{0, 2, 4, 6, 8, 10, 12, 10, 8, 8, 10, 12, 10, 8, 6, 4, 2, 0}));
  EXPECT_NE(text.find("            \"_id\": \"<nil>\"\n"), std::string::npos);
  EXPECT_NE(text.find("            \"autoid\": 299834181\n"), std::string::npos);
  EXPECT_NE(text.find("        },\n        {\n"), std::string::npos);
}

TEST(Settings, SetValuesAreTakenUnchangedAndEveryMissingOneIsNamed) {
  using doctally::MissingSettings;
  using doctally::Settings;
  std::map<std::string, std::string> environment;
  auto lookup = [&](const char* name) -> std::optional<std::string> {
    auto it = environment.find(name);
    return it == environment.end() ? std::nullopt : std::optional(it->second);
  };
  auto missing = [&] { return std::get<MissingSettings>(doctally::ReadSettings(lookup)); };

  EXPECT_EQ(missing().variables,
            (std::vector<std::string>{"DOCTALLY_MGO_PASSWORD", "DOCTALLY_ES_PASSWORD"}));
  EXPECT_EQ(doctally::MissingSettingsMessage(missing()),
            "docTally: the environment variables DOCTALLY_MGO_PASSWORD and DOCTALLY_ES_PASSWORD "
            "must be set (they may be empty)");
  environment["DOCTALLY_ES_PASSWORD"] = "x";
  EXPECT_EQ(missing().variables, std::vector<std::string>{"DOCTALLY_MGO_PASSWORD"});
  environment.erase("DOCTALLY_ES_PASSWORD");
  environment["DOCTALLY_MGO_PASSWORD"] = "";
  EXPECT_EQ(missing().variables, std::vector<std::string>{"DOCTALLY_ES_PASSWORD"});
  EXPECT_EQ(
      doctally::MissingSettingsMessage(missing()),
      "docTally: the environment variable DOCTALLY_ES_PASSWORD must be set (it may be empty)");
  environment["DOCTALLY_ES_PASSWORD"] = " secret\n";
  const auto settings = std::get<Settings>(doctally::ReadSettings(lookup));
  EXPECT_EQ(settings.mgoPassword, "");
  EXPECT_EQ(settings.esPassword, " secret\n");
}

}  // namespace
