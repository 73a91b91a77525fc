/*
 * Builds the User-Agent once from uname and keeps it for the whole process; both fields read
 * "unknown" when uname fails.
 */
#include "platform/esclient/user_agent.h"

#include <sys/utsname.h>

namespace esclient {

const std::string& UserAgent() {
  static const std::string* const agent = [] {
    utsname system{};
    std::string os = "unknown";
    std::string machine = "unknown";
    if (uname(&system) == 0) {
      os = system.sysname;
      machine = system.machine;
    }
    return new std::string("esclient/1.0 (" + os + " " + machine + ")");
  }();
  return *agent;
}

}  // namespace esclient
