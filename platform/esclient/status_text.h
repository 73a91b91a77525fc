// Standard reason phrases of HTTP status codes, for error texts.
#pragma once

#include <string_view>

namespace esclient {

// The standard reason phrase of `status`, or an empty text for a code without one.
std::string_view StatusText(long status);

}  // namespace esclient
