#include <iostream>
#include <new>

#include "address/clean_environment.h"
#include "address/lookup.h"

namespace {

constexpr char kServiceHost[] = "nominatim.openstreetmap.org";
constexpr char kProxy[] = "socks5h://127.0.0.1:7890";

}  // namespace

int main() {
  // Before anything else: libcurl and its TLS library read the environment at their start-up.
  address::EmptyEnvironment();
  try {
    return address::RunLookup({.service_host = kServiceHost, .proxy_text = kProxy, .ca_bundle = {}},
                              std::cout);
  } catch (const std::bad_alloc&) {
    // Only making the settings can get here: the lookup answers its own failures.
    std::cout << "发生了错误:err Get \"https://" << kServiceHost << "/search\": out of memory\n"
              << std::flush;
    return 1;
  }
}
