// The User-Agent of the search client: its name and version, the operating system and processor.
#pragma once

#include <string>

namespace esclient {

const std::string& UserAgent();

}  // namespace esclient
