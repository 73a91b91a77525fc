#pragma once

#include <map>
#include <string>
#include <vector>

namespace address {

// Query parameters by name; a name may carry several values.
using QueryParams = std::map<std::string, std::vector<std::string>>;

// Escapes one query component: letters, digits, '-', '_', '.' and '~' stay, a blank becomes '+',
// every other byte becomes %XX in upper case.
std::string EscapeQueryComponent(const std::string& text);

// Writes name=value pairs sorted by name in byte order, joined by '&'.
std::string EncodeQuery(const QueryParams& params);

}  // namespace address
