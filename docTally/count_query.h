// The query text that the count run hands to Count. It is text, not a structured query, so the
// search layer does not apply it: the answer is the count of the whole index.
#pragma once

#include <string_view>

namespace doctally {

inline constexpr std::string_view kCountQueryText =
    "{\n"
    "  \"query\": {\n"
    "    \"bool\": {\n"
    "      \"must\": [\n"
    "        {\n"
    "          \"term\": {\n"
    "            \"_id\": \"<nil>\"\n"
    "          }\n"
    "        },\n"
    "        {\n"
    "          \"term\": {\n"
    "            \"autoid\": 299834181\n"
    "          }\n"
    "        }\n"
    "      ]\n"
    "    }\n"
    "  }\n"
    "}";

}  // namespace doctally
