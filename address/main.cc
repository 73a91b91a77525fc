#include <iostream>
#include <new>

#include "address/lookup.h"

namespace {

constexpr char kServiceHost[] = "nominatim.openstreetmap.org";
constexpr char kProxy[] = "socks5h://127.0.0.1:7890";

}  // namespace

int main() {
  try {
    return address::RunLookup({.service_host = kServiceHost, .proxy_text = kProxy, .ca_bundle = {}},
                              std::cout);
  } catch (const std::bad_alloc&) {
    // Only making the settings can get here: the lookup answers its own failures.
    return address::PrintGetFailure(std::cout, kServiceHost, "out of memory");
  }
}
