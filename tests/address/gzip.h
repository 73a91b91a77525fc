#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace address_testing {

// The gzip form (RFC 1952) of data.
std::string Gzip(std::string_view data);

// The gzip form of `size` zero bytes, made without holding them: about a thousandth of size.
std::string GzipOfZeros(std::size_t size);

}  // namespace address_testing
