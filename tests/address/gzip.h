#pragma once

#include <string>
#include <string_view>

namespace address_testing {

// The gzip form (RFC 1952) of data.
std::string Gzip(std::string_view data);

}  // namespace address_testing
