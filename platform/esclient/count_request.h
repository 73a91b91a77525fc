// The parts of a count request that do not depend on the node: its path and its body.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/esclient/client.h"

namespace esclient {

// Every byte outside A-Z a-z 0-9 - . _ ~ becomes '%' and two upper-case hex digits.
std::string EscapePathSegment(std::string_view segment);

// "/" + escaped index + "/_count"; appended to the node URL as it is.
std::string CountPath(std::string_view index);

// The compact body {"query":<source>}, nullopt without a query, or why there can be none.
std::variant<std::optional<std::string>, Error> CountBody(const Query* query);

}  // namespace esclient
