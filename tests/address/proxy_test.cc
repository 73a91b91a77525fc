#include "address/proxy.h"

#include <gtest/gtest.h>

namespace address {
namespace {

TEST(FixedProxyTest, AnswersTheSameProxyForEveryRequest) {
  const ProxyFunction proxy = FixedProxy("socks5h://127.0.0.1:7890");
  for (const std::string request : {"https://nominatim.openstreetmap.org/search?q=x",
                                    "http://other.example/", "https://127.0.0.1:8443/"}) {
    const ProxyChoice choice = proxy(request);
    EXPECT_EQ(choice.url, "socks5h://127.0.0.1:7890") << request;
    EXPECT_EQ(choice.error, "") << request;
  }
}

TEST(FixedProxyTest, RefusesTextThatIsNoSocks5HostAndPort) {
  for (const std::string text :
       {"", "127.0.0.1:7890", "http://127.0.0.1:7890", "socks4://127.0.0.1:7890",
        "socks5h://127.0.0.1", "socks5h://user:secret@127.0.0.1:7890",
        "socks5h://127.0.0.1:7890/path", "socks5h://127.0.0.1:99999"}) {
    const ProxyChoice choice = FixedProxy(text)("https://nominatim.openstreetmap.org/");
    EXPECT_EQ(choice.url, "") << text;
    EXPECT_NE(choice.error, "") << text;
  }
}

}  // namespace
}  // namespace address
