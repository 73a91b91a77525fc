#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace address {

// One place of the geocoding reply; both coordinates as the service wrote them.
struct NominationResponse {
  std::string Latitude;
  std::string Longitude;
};

struct DecodedReply {
  std::vector<NominationResponse> results;
  std::string error;  // empty when the body decoded; results are then valid

  bool ok() const { return error.empty(); }
};

// Decodes a reply body: one JSON value, an array of places (objects or null) or null.
// Members "lat" and "lon" (any letter case, the last occurrence wins) hold text or null.
// Every place is checked, but only the first places_kept of them are kept: the others are read
// without being copied, so that a long reply costs no memory beyond the places kept.
DecodedReply DecodeReply(std::string_view body,
                         std::size_t places_kept = std::numeric_limits<std::size_t>::max());

}  // namespace address
