#include <iostream>

#include "address/lookup.h"

int main() {
  return address::RunLookup({.service_host = "nominatim.openstreetmap.org",
                             .proxy_text = "socks5h://127.0.0.1:7890",
                             .ca_bundle = {}},
                            std::cout);
}
