/*
 * Tests HttpGet against a TestBed that runs HTTPS and plain HTTP servers, reachable only through a
 * SOCKS proxy it also runs. Every fetch goes through the FetchSettings proxy function, time limit,
 * user agent and CA bundle. The checks cover the bytes of the proxy handshake and of the request,
 * which redirects are followed and how, the ten-request cap, and a single time limit over the
 * whole chain. They also cover failures of the proxy, of TLS trust and of the server name, and
 * HTTP/2 through ALPN. Any status is a kReply. A failure before the headers are complete is
 * kRequestFailed, with an error of the form Get "<url>": <reason>. A failure once the headers have
 * arrived is kBodyFailed.
 */
#include "address/http_fetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "tests/address/gzip.h"
#include "tests/address/h2_test_server.h"
#include "tests/address/raw_tls_server.h"
#include "tests/address/test_bed.h"

namespace address {
namespace {

using address_testing::kOtherHost;
using address_testing::kServiceHost;
using address_testing::SeenRequest;
using address_testing::SocksRequest;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kService = std::string("https://") + kServiceHost;

// A proxy function that remembers the URL of every request it was asked about.
class CountingProxy {
 public:
  explicit CountingProxy(std::string proxy_url) : proxy_url_(std::move(proxy_url)) {}
  ProxyFunction Function() {
    // The lambda holds this, so the CountingProxy must outlive every HttpGet that uses the
    // function.
    return [this](const std::string& request_url) {
      // The mutex guards asked_, so asked() can read the list on the test thread whatever thread
      // the fetch calls the function on.
      std::lock_guard<std::mutex> lock(mutex_);
      asked_.push_back(request_url);
      // The second field stays empty; the test with no proxy to offer puts its reason text there.
      return ProxyChoice{proxy_url_, {}};
    };
  }
  std::vector<std::string> asked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  std::string proxy_url_;
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
};

class HttpFetchTest : public testing::Test {
 protected:
  FetchSettings Settings(milliseconds limit = milliseconds(3000)) {
    // Trusting the bed's CA bundle lets its test certificates pass verification; the proxy is the
    // bed's, for every request.
    return {FixedProxy(bed_.proxy().Url()), limit, "test-agent/1", bed_.ca_bundle()};
  }
  // Every path /<chain>/N answers a redirect to /<chain>/N+1, up to /<chain>/<last>, which
  // answers "done".
  void AddRedirectChain(const std::string& chain, int last, milliseconds pause = milliseconds(0)) {
    // The regex captures the hop number. The Location value is the bare number N+1, a relative
    // reference resolved against /<chain>/N, so it leads to /<chain>/N+1. With last 9, /nine/0
    // through /nine/9 make ten requests.
    bed_.https().routes().Get(
        "/" + chain + R"(/(\d+))",
        [this, chain, last, pause](const httplib::Request& request, httplib::Response& response) {
          // The pause comes before either answer, so every hop in the chain costs the same time.
          bed_.https().Pause(pause);
          const int hop = std::stoi(request.matches[1]);
          if (hop >= last) {
            response.set_content("done", "text/plain");
            return;
          }
          response.status = 302;
          response.set_header("Location", std::to_string(hop + 1));
        });
  }

  address_testing::TestBed bed_;
};

TEST_F(HttpFetchTest, ReachesTheServiceThroughTheProxyByHostName) {
  bed_.https().routes().Get("/search", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("[]", "application/json");
  });
  bed_.Start();

  // The query, percent escape included, must reach the server byte for byte.
  const FetchResult result = HttpGet(Settings(), kService + "/search?a=1&q=%E5");

  ASSERT_EQ(result.outcome, FetchResult::Outcome::kReply) << result.error;
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body.view(), "[]");
  const std::vector<SocksRequest> socks = bed_.proxy().requests();
  ASSERT_EQ(socks.size(), 1u);
  // Method 0 alone, command 1 and address type 3 are the SOCKS5 values for no authentication,
  // CONNECT and a domain name. The proxy, not the client, resolves the host.
  EXPECT_THAT(socks[0].methods, ElementsAre(0)) << "method 0 alone, no GSS-API, no password";
  EXPECT_EQ(socks[0].command, 1);
  EXPECT_EQ(socks[0].address_type, 3) << "the target goes as a name, resolved by the proxy";
  EXPECT_EQ(socks[0].host, kServiceHost);
  EXPECT_EQ(socks[0].port, 443);
  // The TLS server name is the host itself, and ALPN offers h2 ahead of http/1.1.
  EXPECT_THAT(bed_.https().server_names(), ElementsAre(kServiceHost));
  EXPECT_THAT(bed_.https().alpn_offers(), ElementsAre(ElementsAre("h2", "http/1.1")));

  const std::vector<SeenRequest> requests = bed_.https().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/search?a=1&q=%E5");
  EXPECT_EQ(requests[0].Header("Host"), kServiceHost);
  EXPECT_EQ(requests[0].Header("User-Agent"), "test-agent/1");
  EXPECT_EQ(requests[0].Header("Accept-Encoding"), "gzip");
  // Only Host, User-Agent and Accept-Encoding are sent; none of these headers may appear on a
  // first request.
  for (const char* absent : {"Accept", "Referer", "Cookie", "Authorization", "Proxy-Connection"}) {
    EXPECT_FALSE(requests[0].Has(absent)) << absent;
  }
}

// A 503 still yields kReply with its body, so callers read the status themselves.
TEST_F(HttpFetchTest, AnErrorStatusIsAReplyLikeAnyOther) {
  bed_.https().routes().Get("/search", [](const httplib::Request&, httplib::Response& response) {
    response.status = 503;
    response.set_content("<html>busy</html>", "text/html");
  });
  bed_.Start();
  const FetchResult result = HttpGet(Settings(), kService + "/search");
  ASSERT_EQ(result.outcome, FetchResult::Outcome::kReply) << result.error;
  EXPECT_EQ(result.status, 503);
  EXPECT_EQ(result.body.view(), "<html>busy</html>");
}

TEST_F(HttpFetchTest, UnpacksAGzipBodyAndFailsTheBodyOnACorruptOne) {
  const std::string body = R"([{"lat":"40","lon":"116.3"}])";
  bed_.https().routes().Get("/good", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", "gzip");
    response.set_content(address_testing::Gzip(body), "application/octet-stream");
  });
  bed_.https().routes().Get("/corrupt", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", "gzip");
    response.set_content(
        std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03 not deflate data", 27),
        "application/octet-stream");
  });
  bed_.https().routes().Get(
      "/truncated", [&](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Encoding", "gzip");
        const std::string packed = address_testing::Gzip(body);
        response.set_content(packed.substr(0, packed.size() / 2), "application/octet-stream");
      });
  bed_.Start();

  const FetchResult good = HttpGet(Settings(), kService + "/good");
  ASSERT_EQ(good.outcome, FetchResult::Outcome::kReply) << good.error;
  EXPECT_EQ(good.body.view(), body);

  const FetchResult corrupt = HttpGet(Settings(), kService + "/corrupt");
  // Headers arrived, so a gzip body that fails to unpack is kBodyFailed, not kRequestFailed.
  EXPECT_EQ(corrupt.outcome, FetchResult::Outcome::kBodyFailed);
  EXPECT_NE(corrupt.error, "");

  const FetchResult truncated = HttpGet(Settings(), kService + "/truncated");
  // A cut gzip body fails too, not just a damaged one, so the fetch must call Finish when the body
  // ends.
  EXPECT_EQ(truncated.outcome, FetchResult::Outcome::kBodyFailed) << truncated.body.view();
  EXPECT_NE(truncated.error, "");
}

class RedirectStatusTest : public HttpFetchTest, public testing::WithParamInterface<int> {};

// Whatever the redirect status, the next request is a GET to the Location target, whose Referer is
// the URL that answered. The Set-Cookie header is ignored.
TEST_P(RedirectStatusTest, FollowsWithAGetCarryingTheReferer) {
  const int status = GetParam();
  bed_.https().routes().Get("/start",
                            [status](const httplib::Request&, httplib::Response& response) {
                              response.status = status;
                              response.set_header("Location", "/final?x=1");
                              response.set_header("Set-Cookie", "session=abc; Path=/");
                              response.set_content("moved", "text/plain");
                            });
  bed_.https().routes().Get("/final", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("arrived", "text/plain");
  });
  bed_.Start();

  const FetchResult result = HttpGet(Settings(), kService + "/start");

  ASSERT_EQ(result.outcome, FetchResult::Outcome::kReply) << result.error;
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body.view(), "arrived");
  const std::vector<SeenRequest> requests = bed_.https().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/final?x=1");
  EXPECT_EQ(requests[1].Header("Referer"), kService + "/start");
  EXPECT_FALSE(requests[1].Has("Cookie")) << "no cookie is stored or sent";
}

INSTANTIATE_TEST_SUITE_P(FollowedStatuses, RedirectStatusTest,
                         testing::Values(301, 302, 303, 307, 308));

// 300, 305 and 201 are final even when they carry a Location; 301 and 308 without a Location are
// final as well, and return their own body.
TEST_F(HttpFetchTest, OtherAnswersAreFinalEvenWithALocation) {
  bed_.https().routes().Get(R"(/status/(\d+))",
                            [](const httplib::Request& request, httplib::Response& response) {
                              response.status = std::stoi(request.matches[1]);
                              if (request.has_param("location"))
                                response.set_header("Location", "/elsewhere");
                              response.set_content("final", "text/plain");
                            });
  bed_.Start();
  for (const std::string path : {"/status/300?location", "/status/305?location",
                                 "/status/201?location", "/status/301", "/status/308"}) {
    const FetchResult result = HttpGet(Settings(), kService + path);
    EXPECT_EQ(result.outcome, FetchResult::Outcome::kReply) << path << ": " << result.error;
    EXPECT_EQ(result.body.view(), "final") << path;
  }
  // No request may reach /elsewhere, so none of these answers was followed.
  for (const SeenRequest& request : bed_.https().requests()) {
    EXPECT_EQ(request.target.find("/elsewhere"), std::string::npos);
  }
}

// The chain crosses to another host, drops from https to http on the same host, and then follows a
// relative Location, so the proxy function must be asked again at each hop.
TEST_F(HttpFetchTest, AsksTheProxyFunctionForEveryRequestWhateverTheHost) {
  bed_.https().routes().Get("/start", [](const httplib::Request&, httplib::Response& response) {
    response.status = 301;
    response.set_header("Location", std::string("https://") + kOtherHost + "/next#part");
  });
  bed_.https().routes().Get("/next", [](const httplib::Request&, httplib::Response& response) {
    response.status = 307;
    response.set_header("Location", std::string("http://") + kServiceHost + "/plain");
  });
  bed_.http().routes().Get("/plain", [](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", "plain2");
  });
  bed_.http().routes().Get("/plain2", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("over plain http", "text/plain");
  });
  bed_.Start();
  CountingProxy proxy(bed_.proxy().Url());
  FetchSettings settings = Settings();
  settings.proxy = proxy.Function();

  const FetchResult result = HttpGet(settings, kService + "/start");

  ASSERT_EQ(result.outcome, FetchResult::Outcome::kReply) << result.error;
  EXPECT_EQ(result.body.view(), "over plain http");
  const std::string other = std::string("https://") + kOtherHost;
  const std::string plain = std::string("http://") + kServiceHost;
  // The URL handed to the proxy function keeps its fragment, "#part" included.
  EXPECT_THAT(proxy.asked(), ElementsAre(kService + "/start", other + "/next#part",
                                         plain + "/plain", plain + "/plain2"));
  std::vector<std::pair<std::string, int>> targets;
  for (const SocksRequest& socks : bed_.proxy().requests()) {
    EXPECT_EQ(socks.address_type, 3);
    targets.emplace_back(socks.host, socks.port);
  }
  // Plain http goes to port 80 and https to port 443, each target named by host.
  EXPECT_THAT(targets, testing::IsSupersetOf({std::pair<std::string, int>(kServiceHost, 443),
                                              std::pair<std::string, int>(kOtherHost, 443),
                                              std::pair<std::string, int>(kServiceHost, 80)}));

  const std::vector<SeenRequest> secure = bed_.https().requests();
  ASSERT_EQ(secure.size(), 2u);
  EXPECT_EQ(secure[1].Header("Host"), kOtherHost);
  // Referer is sent across hosts when both ends are https, and it carries no fragment.
  EXPECT_EQ(secure[1].Header("Referer"), kService + "/start");
  const std::vector<SeenRequest> open = bed_.http().requests();
  ASSERT_EQ(open.size(), 2u);
  // A Referer is not sent from https to http, but it is sent again from http to http.
  EXPECT_FALSE(open[0].Has("Referer")) << "no Referer from https to http";
  EXPECT_EQ(open[1].Header("Referer"), plain + "/plain");
}

TEST_F(HttpFetchTest, TenRequestsAtMost) {
  AddRedirectChain("nine", 9);
  AddRedirectChain("ten", 10);
  bed_.Start();
  // Nine redirects make ten requests, the most allowed, so this chain succeeds.
  const FetchResult nine = HttpGet(Settings(), kService + "/nine/0");
  ASSERT_EQ(nine.outcome, FetchResult::Outcome::kReply) << nine.error;
  EXPECT_EQ(nine.body.view(), "done");
  EXPECT_EQ(bed_.https().requests().size(), 10u);

  const FetchResult ten = HttpGet(Settings(), kService + "/ten/0");
  EXPECT_EQ(ten.outcome, FetchResult::Outcome::kRequestFailed);
  // The error names the URL the eleventh request would have fetched, /ten/10, which follows nine
  // plus ten earlier requests: twenty in all.
  EXPECT_EQ(ten.error, "Get \"" + kService + "/ten/10\": stopped after 10 redirects");
  EXPECT_EQ(bed_.https().requests().size(), 20u) << "the eleventh request is never sent";
}

TEST_F(HttpFetchTest, RefusesSchemesOtherThanHttpAndHttps) {
  bed_.https().routes().Get("/start", [](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", "ftp://files.example.test/data");
  });
  bed_.Start();
  const FetchResult result = HttpGet(Settings(), kService + "/start");
  EXPECT_EQ(result.outcome, FetchResult::Outcome::kRequestFailed);
  EXPECT_EQ(result.error,
            "Get \"ftp://files.example.test/data\": unsupported protocol scheme \"ftp\"");
  // The one proxy connection belongs to the first request; the ftp URL is refused before any
  // connection is made.
  EXPECT_EQ(bed_.proxy().requests().size(), 1u);
}

TEST_F(HttpFetchTest, OneTimeLimitCoversEveryRedirect) {
  // Each answer takes well over a third of the limit and well under all of it. A limit for each
  // request alone would let the whole chain through; one limit for all of them runs out in the
  // second or third request, however fast or busy the machine.
  constexpr milliseconds kLimit(3000);
  // With 1100 ms per answer, two answers take 2200 ms and three take 3300 ms, so the 3000 ms limit
  // runs out during the third request.
  constexpr milliseconds kAnswerTime(1100);
  AddRedirectChain("hop", 5, kAnswerTime);
  bed_.Start();
  const Clock::time_point start = Clock::now();
  const FetchResult result = HttpGet(Settings(kLimit), kService + "/hop/0");
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(result.outcome, FetchResult::Outcome::kRequestFailed);
  EXPECT_THAT(result.error, StartsWith("Get \"" + kService + "/hop/"));
  // The limit expires while a response is awaited, so the error is about headers, not the body.
  EXPECT_THAT(result.error, EndsWith("\": time limit of 3000 ms exceeded while awaiting headers"));
  const std::size_t requests = bed_.https().requests().size();
  EXPECT_GE(requests, 2u) << "the first answer alone fits into the limit";
  EXPECT_LE(requests, 3u) << "three answers take longer than the limit";
  EXPECT_GE(elapsed, kLimit - milliseconds(10));
  // The lower bound shows that the limit was not cut short; the upper bound leaves a busy machine
  // room.
  EXPECT_LT(elapsed, kLimit + milliseconds(4000));
}

TEST_F(HttpFetchTest, TellsLateHeadersFromAStalledOrBrokenBody) {
  // Longer than any limit below: a stalled answer stays stalled until the test ends.
  constexpr milliseconds kStall(30000);
  // /late pauses before any header is sent, so its limit expires before the answer begins.
  bed_.https().routes().Get("/late", [this](const httplib::Request&, httplib::Response& response) {
    bed_.https().Pause(kStall);
    response.set_content("[]", "application/json");
  });
  bed_.https().routes().Get(
      "/stalled", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(100, "application/octet-stream",
                                      [this](size_t offset, size_t, httplib::DataSink& sink) {
                                        // At offset 0 it sends 8 of the 100 promised bytes; on the
                                        // next call it pauses, so the headers are whole but the
                                        // body stalls.
                                        if (offset == 0) return sink.write("[{\"lat\":", 8);
                                        bed_.https().Pause(kStall);
                                        return false;
                                      });
      });
  bed_.https().routes().Get("/broken", [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(100, "application/octet-stream",
                                  [](size_t, size_t, httplib::DataSink& sink) {
                                    // 8 of 100 bytes, then the connection ends, so a short body
                                    // must fail as soon as the connection closes.
                                    sink.write("[{\"lat\":", 8);
                                    return false;  // drops the connection
                                  });
  });
  bed_.Start();
  struct Case {
    std::string path;
    milliseconds limit;
    FetchResult::Outcome outcome;
    std::string error_start;
    bool waits_for_the_limit;
  };
  // The limits leave the headers time to come on a busy machine; a broken body must not wait
  // for its long limit.
  for (const Case& test : {
           Case{"/late", milliseconds(2000), FetchResult::Outcome::kRequestFailed,
                "Get \"" + kService +
                    "/late\": time limit of 2000 ms exceeded while awaiting headers",
                true},
           Case{"/stalled", milliseconds(2000), FetchResult::Outcome::kBodyFailed,
                "time limit of 2000 ms exceeded while reading the body", true},
           Case{"/broken", milliseconds(20000), FetchResult::Outcome::kBodyFailed, "", false},
       }) {
    const Clock::time_point start = Clock::now();
    const FetchResult result = HttpGet(Settings(test.limit), kService + test.path);
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(result.outcome, test.outcome) << test.path << ": " << result.error;
    EXPECT_THAT(result.error, StartsWith(test.error_start)) << test.path;
    EXPECT_NE(result.error, "") << test.path;
    if (test.waits_for_the_limit) {
      EXPECT_GE(elapsed, test.limit - milliseconds(10)) << test.path;
      EXPECT_LT(elapsed, test.limit + milliseconds(4000)) << test.path;
    } else {
      // The broken body has to fail well within half of its 20 s limit, since the close is seen at
      // once.
      EXPECT_LT(elapsed, test.limit / 2) << test.path;
    }
  }
}

// Replies that end before the blank line that closes their headers: no answer came, so the GET
// fails, whether the server ends its TLS session cleanly or drops the connection.
TEST_F(HttpFetchTest, HeadersThatNeverEndFailTheRequest) {
  bed_.Start();
  const struct {
    const char* name;
    std::string reply;
  } cases[] = {
      {"nothing", ""},
      {"inside the status line", "HTTP/1.1 20"},
      {"after a header line", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"},
      {"inside a header line", "HTTP/1.1 200 OK\r\nContent-Len"},
      {"after an interim answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"},
      {"inside a redirect", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\n"},
  };
  for (const auto& test : cases) {
    for (const bool clean_close : {true, false}) {
      // RawTlsServer sends the fixed reply and then either ends its TLS session cleanly or drops
      // the connection; RouteTlsTo makes the proxy tunnel to its port.
      address_testing::RawTlsServer raw(bed_.pki(), test.reply, clean_close);
      bed_.RouteTlsTo(raw.port());
      const FetchResult result = HttpGet(Settings(), kService + "/search");
      const std::string label = std::string(test.name) + (clean_close ? ", clean" : ", dropped");
      // A 100 Continue is not the final answer, and a redirect with unfinished headers is not
      // followed.
      EXPECT_EQ(result.outcome, FetchResult::Outcome::kRequestFailed)
          << label << ": " << result.body.view();
      EXPECT_THAT(result.error, StartsWith("Get \"" + kService + "/search\": ")) << label;
      EXPECT_GT(result.error.size(), ("Get \"" + kService + "/search\": ").size()) << label;
      // Exactly one request: a failure before the headers are complete is not retried.
      EXPECT_EQ(raw.requests(), 1) << label;
    }
  }

  // The same server's clean end after whole headers ends the body, which is then complete.
  address_testing::RawTlsServer whole(bed_.pki(), "HTTP/1.1 200 OK\r\n\r\n[]", true);
  // With no Content-Length, the clean close ends the body, so the two bytes after the blank line
  // are the whole body.
  bed_.RouteTlsTo(whole.port());
  const FetchResult result = HttpGet(Settings(), kService + "/search");
  ASSERT_EQ(result.outcome, FetchResult::Outcome::kReply) << result.error;
  EXPECT_EQ(result.body.view(), "[]");
}

TEST_F(HttpFetchTest, FailsTheRequestWhenNoTunnelOrNoTrustedServerIsThere) {
  bed_.Start();
  address_testing::TempDir other_dir;
  const address_testing::TestPki stranger =
      address_testing::CreateTestPki(other_dir.path(), "", "Unknown CA", {kServiceHost});
  std::unique_ptr<address_testing::HttpTestServer> untrusted =
      address_testing::HttpTestServer::Tls(stranger);
  untrusted->routes().Get("/search", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("[]", "application/json");
  });
  untrusted->Start();

  // The proxy refuses the CONNECT.
  bed_.RouteTlsTo(0);
  // The proxy's refusal has to surface as a request failure with the usual URL prefix.
  FetchResult result = HttpGet(Settings(), kService + "/search");
  EXPECT_EQ(result.outcome, FetchResult::Outcome::kRequestFailed);
  EXPECT_THAT(result.error, StartsWith("Get \"" + kService + "/search\": "));

  // A certificate from an authority outside the trust store.
  bed_.RouteTlsTo(untrusted->port());
  result = HttpGet(Settings(), kService + "/search");
  EXPECT_EQ(result.outcome, FetchResult::Outcome::kRequestFailed);
  // The TLS handshake fails before any request is sent, so the untrusted server never sees a
  // request.
  EXPECT_TRUE(untrusted->requests().empty());

  // A trusted certificate that does not name the host asked for.
  bed_.RouteTlsTo(bed_.https().port());
  // The proxy carries this host to the trusted server, but its certificate names only
  // kServiceHost, so the name check fails.
  result = HttpGet(Settings(), "https://unnamed.example.test/search");
  EXPECT_EQ(result.outcome, FetchResult::Outcome::kRequestFailed);
  EXPECT_TRUE(bed_.https().requests().empty());

  // The proxy function has no proxy to offer.
  FetchSettings settings = Settings();
  settings.proxy = [](const std::string&) { return ProxyChoice{{}, "no proxy today"}; };
  result = HttpGet(settings, kService + "/search");
  EXPECT_EQ(result.outcome, FetchResult::Outcome::kRequestFailed);
  // The reason text from the proxy function is carried into the error.
  EXPECT_THAT(result.error, HasSubstr("no proxy today"));
}

TEST_F(HttpFetchTest, SpeaksHttp2WhenTheServerPicksIt) {
  if (!address_testing::H2TestServer::Available()) GTEST_SKIP() << "nghttpd is not installed";
  address_testing::H2TestServer h2(bed_.pki(), {{"search", R"([{"lat":"1","lon":"2"}])"}});
  ASSERT_TRUE(h2.running());
  bed_.Start();
  // The proxy tunnels to the HTTP/2 server, and with h2 offered in ALPN that server picks it.
  // Status and body must come through just as they do over HTTP/1.1.
  bed_.RouteTlsTo(h2.port());
  const FetchResult result = HttpGet(Settings(), kService + "/search?q=x");
  ASSERT_EQ(result.outcome, FetchResult::Outcome::kReply) << result.error;
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body.view(), R"([{"lat":"1","lon":"2"}])");
}

}  // namespace
}  // namespace address
