/*
 * Runs RunLookup end to end against a local test bed, a SOCKS5 proxy in front of a TLS HTTP
 * server, and checks the exit status, the exact printed lines, what each server saw and how long
 * the run took. LookupTest's Lookup and LookupVia time one run and capture its output. Routes,
 * whether added through Serve or directly, must be registered before bed_.Start(). A parameterized
 * table covers how reply bodies are decoded, while single tests cover gzip, HTTP/2, redirects, the
 * time limit, connection and certificate failures, and proxy environment variables.
 */
#include "address/lookup.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <sstream>

#include "tests/address/gzip.h"
#include "tests/address/h2_test_server.h"
#include "tests/address/raw_tls_server.h"
#include "tests/address/test_bed.h"

namespace address {
namespace {

using address_testing::kServiceHost;
using testing::ElementsAre;
using testing::StartsWith;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The exact query the program must send, with its parameters in alphabetical order and the place
// percent-encoded.
const std::string kQuery =
    "addressdetails=1&format=json&limit=1&namedetails=1&q=%E5%8C%97%E4%BA%AC%E5%B8%82%E6%B5%B7%E6%"
    "B7%80%E5%8C%BA%E6%B8%85%E5%8D%8E%E5%A4%A7%E5%AD%A6";
const std::string kUrl = std::string("https://") + kServiceHost + "/search?" + kQuery;
// Start of the single line printed when the GET itself fails; the quoted URL and the error text
// follow.
const std::string kGetFailed = "发生了错误:err Get \"" + kUrl + "\": ";
const std::string kReadFailed = "读取响应失败: ";
const std::string kDecodeFailed = "解析响应数据失败: ";

// One line: the label, a description, the line end.
MATCHER_P(OneLineAfter, label, "") {
  // Requires at least one character between the label and the only newline, at the very end. With
  // label "E: ", "E: x\n" matches but "E: \n" and "E: x\ny\n" do not.
  return arg.starts_with(label) && arg.size() > label.size() + 1 && arg.back() == '\n' &&
         arg.find('\n') == arg.size() - 1;
}

struct LookupRun {
  int status;
  std::string output;
  // Wall time of the run, measured with the steady clock.
  Clock::duration elapsed;
};

class LookupTest : public testing::Test {
 protected:
  LookupRun Lookup() { return LookupVia(bed_.proxy().Url()); }
  LookupRun LookupVia(const std::string& proxy_text) {
    std::ostringstream out;
    const Clock::time_point start = Clock::now();
    // The proxy is passed explicitly along with the bed's CA bundle, so the run trusts only the
    // bed's certificates.
    const int status = RunLookup({kServiceHost, proxy_text, bed_.ca_bundle()}, out);
    return {status, out.str(), Clock::now() - start};
  }
  // Body and content type are copied into the handler, so they outlive this call. This must run
  // before bed_.Start().
  void Serve(int status, std::string body, std::string content_type = "application/json") {
    bed_.https().routes().Get("/search", [=](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, content_type);
    });
  }

  address_testing::TestBed bed_;
};

TEST_F(LookupTest, AsksForTheFixedPlaceThroughTheProxy) {
  Serve(200, R"([{"place_id":1,"lat":"40.0019","lon":"116.3264","display_name":"清华大学"}])");
  bed_.Start();

  const LookupRun run = Lookup();

  EXPECT_EQ(run.output, "经度: 116.3264\n纬度: 40.0019\n116.326400-40.001900\n");
  EXPECT_EQ(run.status, 0);
  const auto socks = bed_.proxy().requests();
  ASSERT_EQ(socks.size(), 1u);
  // SOCKS5 method 0 is "no authentication", and it is the only method offered. Address type 3 is a
  // domain name, so the proxy receives the host name rather than an address resolved by the
  // client.
  EXPECT_THAT(socks[0].methods, ElementsAre(0));
  EXPECT_EQ(socks[0].address_type, 3);
  EXPECT_EQ(socks[0].host, kServiceHost);
  EXPECT_EQ(socks[0].port, 443);
  const auto requests = bed_.https().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The output prints lon first, then lat, then the pair as "%f-%f" in that same order.
  EXPECT_EQ(requests[0].target, "/search?" + kQuery);
  EXPECT_EQ(requests[0].Header("User-Agent"),
            std::string("address/1.0 libcurl/") + curl_version_info(CURLVERSION_NOW)->version);
  EXPECT_EQ(requests[0].Header("Accept-Encoding"), "gzip");
  EXPECT_EQ(UserAgent(), requests[0].Header("User-Agent"));
}

TEST(LookupFailureLineTest, AGetThatCouldNotBeMadeNamesTheWholeRequestUrl) {
  EXPECT_EQ(RequestUrl(kServiceHost), kUrl);
  std::ostringstream out;
  // PrintGetFailure writes kGetFailed, the message and a newline, and returns the exit status 1.
  EXPECT_EQ(PrintGetFailure(out, kServiceHost, "out of memory"), 1);
  EXPECT_EQ(out.str(), kGetFailed + "out of memory\n");
}

struct ReplyCase {
  std::string name;
  int http_status;
  std::string body;
  // When this equals kDecodeFailed, only the prefix and a one-line shape are checked, because the
  // decoder's message text is not fixed.
  std::string output;  // whole output; for decoding failures its start
  int exit_status;
};

class LookupReplyTest : public LookupTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(LookupReplyTest, PrintsTheLinesOfItsWayOut) {
  const ReplyCase& test = GetParam();
  // A body beginning with "<" is served as text/html, as an error page would be.
  Serve(test.http_status, test.body, test.body.starts_with("<") ? "text/html" : "application/json");
  bed_.Start();
  const LookupRun run = Lookup();
  if (test.output == kDecodeFailed) {
    EXPECT_THAT(run.output, OneLineAfter(kDecodeFailed));
  } else {
    EXPECT_EQ(run.output, test.output);
  }
  EXPECT_EQ(run.status, test.exit_status);
}

// The cases show the HTTP status is ignored: an array under 500 still prints. Only the first place
// is used. lat and lon must be JSON strings, since a bare number fails decoding. A missing or null
// field prints empty and formats as 0. Upper-case LAT and LON are read, while "Latitude" is not.
// Text that does not fully parse, such as "40.1N", prints as is but formats as 0. An overflowing
// value formats as ±Inf, so "151.2" and "-33.8" give "151.200000--33.800000".
INSTANTIATE_TEST_SUITE_P(
    Table, LookupReplyTest,
    testing::Values(ReplyCase{"EmptyArray", 200, "[]", "没有找到匹配的地址信息\n", 0},
                    ReplyCase{"Null", 200, "null", "没有找到匹配的地址信息\n", 0},
                    ReplyCase{"Object", 200, R"({"error":"Unable to geocode"})", kDecodeFailed, 1},
                    ReplyCase{"Text", 200, R"("none")", kDecodeFailed, 1},
                    ReplyCase{"Number", 200, "0", kDecodeFailed, 1},
                    ReplyCase{"EmptyBody", 200, "", kDecodeFailed, 1},
                    ReplyCase{"HtmlUnder500", 500,
                              "<html><body>Internal Server Error</body></html>", kDecodeFailed, 1},
                    ReplyCase{"HtmlUnder429", 429, "<html><body>Too Many Requests</body></html>",
                              kDecodeFailed, 1},
                    ReplyCase{"ArrayUnder500", 500, R"([{"lat":"40","lon":"116.3"}])",
                              "经度: 116.3\n纬度: 40\n116.300000-40.000000\n", 0},
                    ReplyCase{"OnlyTheFirstPlace", 200,
                              R"([{"lat":"-33.8","lon":"151.2"},{"lat":"51.5","lon":"-0.1"}])",
                              "经度: 151.2\n纬度: -33.8\n151.200000--33.800000\n", 0},
                    ReplyCase{"NegativeLongitude", 200, R"([{"lat":"51.5","lon":"-0.1"}])",
                              "经度: -0.1\n纬度: 51.5\n-0.100000-51.500000\n", 0},
                    ReplyCase{"LatitudeMissing", 200, R"([{"lon":"116.3"}])",
                              "经度: 116.3\n纬度: \n116.300000-0.000000\n", 0},
                    ReplyCase{"LatitudeNull", 200, R"([{"lat":null,"lon":"116.3"}])",
                              "经度: 116.3\n纬度: \n116.300000-0.000000\n", 0},
                    ReplyCase{"LatitudeBareNumber", 200, R"([{"lat":40.0,"lon":"116.3"}])",
                              kDecodeFailed, 1},
                    ReplyCase{"UpperCaseNamesAndLatitudeMember", 200,
                              R"([{"Latitude":"9","LAT":"40","LON":"116.3"}])",
                              "经度: 116.3\n纬度: 40\n116.300000-40.000000\n", 0},
                    ReplyCase{"NullPlace", 200, "[null]", "经度: \n纬度: \n0.000000-0.000000\n", 0},
                    ReplyCase{"CompassLetter", 200, R"([{"lat":"40.1N","lon":"116.3"}])",
                              "经度: 116.3\n纬度: 40.1N\n116.300000-0.000000\n", 0},
                    ReplyCase{"OutOfRange", 200, R"([{"lat":"-1e400","lon":"1e400"}])",
                              "经度: 1e400\n纬度: -1e400\n+Inf--Inf\n", 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(LookupTest, ReadsAGzipReply) {
  bed_.https().routes().Get("/search", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", "gzip");
    // Served as octet-stream with a gzip Content-Encoding, so decoding must follow the header
    // rather than the content type.
    response.set_content(address_testing::Gzip(R"([{"lat":"40","lon":"116.3"}])"),
                         "application/octet-stream");
  });
  bed_.Start();
  const LookupRun run = Lookup();
  EXPECT_EQ(run.output, "经度: 116.3\n纬度: 40\n116.300000-40.000000\n");
  EXPECT_EQ(run.status, 0);
}

TEST_F(LookupTest, ReadsAnHttp2Reply) {
  // The HTTP/2 server is an external nghttpd process. Without it the test is skipped rather than
  // failed.
  if (!address_testing::H2TestServer::Available()) GTEST_SKIP() << "nghttpd is not installed";
  address_testing::H2TestServer h2(bed_.pki(), {{"search", R"([{"lat":"40","lon":"116.3"}])"}});
  ASSERT_TRUE(h2.running());
  bed_.Start();
  // Sends the bed's TLS traffic to the h2 server's port instead of the bed's own HTTPS server.
  bed_.RouteTlsTo(h2.port());
  const LookupRun run = Lookup();
  EXPECT_EQ(run.output, "经度: 116.3\n纬度: 40\n116.300000-40.000000\n");
  EXPECT_EQ(run.status, 0);
}

// /search redirects to /r/1, and /r/N to /r/N+1 until /r/<redirects> answers the places.
void AddRedirects(address_testing::TestBed& bed, int redirects) {
  // Hop 0 is /search. A hop below the count redirects to /r/(hop+1), so a count of 9 means 10
  // requests in all, the last one answered by /r/9.
  const auto answer = [redirects](int hop, httplib::Response& response) {
    if (hop >= redirects) {
      response.set_content(R"([{"lat":"40","lon":"116.3"}])", "application/json");
      return;
    }
    response.status = 301;
    response.set_header("Location", "/r/" + std::to_string(hop + 1));
  };
  bed.https().routes().Get(
      "/search", [answer](const httplib::Request&, httplib::Response& res) { answer(0, res); });
  bed.https().routes().Get(R"(/r/(\d+))",
                           [answer](const httplib::Request& req, httplib::Response& res) {
                             // The first regex group is the hop number in the path.
                             answer(std::stoi(req.matches[1]), res);
                           });
}

TEST_F(LookupTest, FollowsNineRedirectsWithTheirReferers) {
  AddRedirects(bed_, 9);
  bed_.Start();
  const LookupRun run = Lookup();
  EXPECT_EQ(run.output, "经度: 116.3\n纬度: 40\n116.300000-40.000000\n");
  EXPECT_EQ(run.status, 0);
  const auto requests = bed_.https().requests();
  ASSERT_EQ(requests.size(), 10u);
  EXPECT_FALSE(requests[0].Has("Referer"));
  // cpp-httplib hands header values over percent-decoded.
  EXPECT_EQ(requests[1].Header("Referer"), httplib::detail::decode_url(kUrl, false));
  for (std::size_t i = 2; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].Header("Referer"),
              std::string("https://") + kServiceHost + "/r/" + std::to_string(i - 1));
  }
}

TEST_F(LookupTest, FailsTheGetAtATenthRedirect) {
  // /search through /r/9 are requested, 10 in all. The redirect from /r/9 to /r/10 is refused, so
  // /r/10 is named in the error but never fetched.
  AddRedirects(bed_, 10);
  bed_.Start();
  const LookupRun run = Lookup();
  EXPECT_EQ(run.output, std::string("发生了错误:err Get \"https://") + kServiceHost +
                            "/r/10\": stopped after 10 redirects\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(bed_.https().requests().size(), 10u);
}

// Real-time tests of the 3-second limit. A run ends soon after it, however busy the machine.
constexpr milliseconds kLatestEnd(kLookupTimeLimitMs + 4000);
TEST_F(LookupTest, FailsTheGetWhenTheHeadersComeLaterThanThreeSeconds) {
  bed_.https().routes().Get("/search", [this](const httplib::Request&, httplib::Response& res) {
    // The 6 s pause outlasts the limit. Stop at teardown cuts it short, so the test does not wait
    // the full 6 s.
    bed_.https().Pause(milliseconds(6000));
    res.set_content("[]", "application/json");
  });
  bed_.Start();
  const LookupRun run = Lookup();
  EXPECT_EQ(run.output, kGetFailed + "time limit of 3000 ms exceeded while awaiting headers\n");
  EXPECT_EQ(run.status, 1);
  // 2990 rather than 3000 leaves 10 ms of slack for clock granularity.
  EXPECT_GE(run.elapsed, milliseconds(2990));
  EXPECT_LT(run.elapsed, kLatestEnd);
}

TEST_F(LookupTest, FailsTheReadWhenTheBodyStallsUntilThreeSeconds) {
  bed_.https().routes().Get("/search", [this](const httplib::Request&, httplib::Response& res) {
    // Declares 64 bytes but writes the 13-byte prefix, then stalls and returns false. The headers
    // arrive, so the failure comes from reading the body, reported with kReadFailed.
    res.set_content_provider(64, "application/octet-stream",
                             [this](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) return sink.write(R"([{"lat":"40",)", 13);
                               bed_.https().Pause(milliseconds(6000));
                               return false;
                             });
  });
  bed_.Start();
  const LookupRun run = Lookup();
  EXPECT_EQ(run.output, kReadFailed + "time limit of 3000 ms exceeded while reading the body\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_GE(run.elapsed, milliseconds(2990));
  EXPECT_LT(run.elapsed, kLatestEnd);
}

TEST_F(LookupTest, FailsTheGetAtOnceWithoutAProxy) {
  bed_.Start();
  std::uint16_t closed_port = 0;
  {
    // The port of a proxy that has gone.
    address_testing::Socks5TestProxy gone([](const std::string&, std::uint16_t) { return 0; });
    closed_port = gone.port();
  }
  const LookupRun run = LookupVia("socks5h://127.0.0.1:" + std::to_string(closed_port));
  EXPECT_THAT(run.output, OneLineAfter(kGetFailed));
  EXPECT_EQ(run.status, 1);
  // A refused connection must fail right away, in under half the limit, rather than waiting for
  // the timeout.
  EXPECT_LT(run.elapsed, milliseconds(kLookupTimeLimitMs / 2)) << "without waiting for the limit";
}

TEST_F(LookupTest, FailsTheGetWhenTheHeadersNeverEnd) {
  // Sends a status line and one header but never the blank line that ends the headers.
  address_testing::RawTlsServer cut(bed_.pki(),
                                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", true);
  bed_.Start();
  bed_.RouteTlsTo(cut.port());
  const LookupRun run = Lookup();
  EXPECT_THAT(run.output, OneLineAfter(kGetFailed));
  EXPECT_EQ(run.status, 1);
}

TEST_F(LookupTest, FailsTheGetOnAnUntrustedCertificate) {
  address_testing::TempDir dir;
  // A certificate for the service host from a separate authority that the bed's CA bundle does not
  // contain.
  const auto stranger = address_testing::CreateTestPki(dir.path(), "", "Stranger", {kServiceHost});
  auto untrusted = address_testing::HttpTestServer::Tls(stranger);
  untrusted->routes().Get("/search", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("[]", "application/json");
  });
  untrusted->Start();
  bed_.Start();
  bed_.RouteTlsTo(untrusted->port());
  const LookupRun run = Lookup();
  EXPECT_THAT(run.output, OneLineAfter(kGetFailed));
  EXPECT_EQ(run.status, 1);
  // The handshake fails, so no HTTP request reaches the server.
  EXPECT_TRUE(untrusted->requests().empty());
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = getenv(name.c_str());
      // Whether the variable existed is stored separately from its value, so an unset variable is
      // unset again rather than set to empty.
      saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnvironment() {
    for (const Saved& saved : saved_) {
      if (saved.was_set) {
        setenv(saved.name.c_str(), saved.value.c_str(), 1);
      } else {
        unsetenv(saved.name.c_str());
      }
    }
  }

 private:
  struct Saved {
    std::string name;
    bool was_set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

TEST_F(LookupTest, IgnoresTheProxyVariablesOfTheEnvironment) {
  Serve(200, R"([{"lat":"40","lon":"116.3"}])");
  bed_.Start();
  address_testing::Socks5TestProxy decoy([](const std::string&, std::uint16_t) { return 0; });
  const std::string elsewhere = "socks5h://127.0.0.1:" + std::to_string(decoy.port());
  // Every proxy variable points at the decoy and no_proxy is "*". The single request on the bed's
  // proxy and none on the decoy show only the explicit proxy is used.
  const ScopedEnvironment environment({{"http_proxy", elsewhere},
                                       {"HTTP_PROXY", elsewhere},
                                       {"https_proxy", elsewhere},
                                       {"HTTPS_PROXY", elsewhere},
                                       {"all_proxy", elsewhere},
                                       {"ALL_PROXY", elsewhere},
                                       {"no_proxy", "*"},
                                       {"NO_PROXY", "*"}});
  const LookupRun run = Lookup();
  EXPECT_EQ(run.output, "经度: 116.3\n纬度: 40\n116.300000-40.000000\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(bed_.proxy().requests().size(), 1u);
  EXPECT_TRUE(decoy.requests().empty());
}

}  // namespace
}  // namespace address
