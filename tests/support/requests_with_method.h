// The recorded requests of a stand-in server that used one method, in the order they came.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

template <typename Request>
std::vector<Request> WithMethod(std::vector<Request> requests, std::string_view method) {
  std::vector<Request> matching;
  for (Request& request : requests) {
    if (request.method == method) matching.push_back(std::move(request));
  }
  return matching;
}

}  // namespace testing_support
