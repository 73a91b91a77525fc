// The count request: what goes on the wire, how replies are read, and how failures are sent again.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/esclient/client.h"
#include "tests/esclient/test_helpers.h"
#include "tests/support/stand_in_node.h"

namespace esclient {
namespace {

using namespace std::chrono_literals;
using esclient_testing::ConfigFor;
using testing_support::CannedReply;
using testing_support::StandInNode;

// The account of the stand-in node of these tests.
Config AccountConfig(std::vector<std::string> urls) {
  auto config = ConfigFor(std::move(urls));
  config.username = "rurid";
  config.password = "pw";
  return config;
}

class CountTest : public testing::Test {
 protected:
  void SetUp() override { Connect(AccountConfig({node_.Url() + "/"})); }
  void TearDown() override {
    if (client_) client_->Stop();
  }

  void Connect(Config config) {
    auto created = Client::Create(std::move(config));
    ASSERT_TRUE(created.client) << created.error->message;
    client_ = std::move(created.client);
    node_.ClearRequests();
  }

  std::vector<testing_support::RecordedRequest> Posts() const {
    return node_.RequestsWithMethod("POST");
  }

  StandInNode node_{0, StandInNode::Account{"rurid", "pw"}};
  std::shared_ptr<Client> client_;
};

TEST_F(CountTest, SendsNoBodyWithoutAQuery) {
  node_.SetIndex("bidding", 1234);
  const auto result = client_->Count("bidding", nullptr);
  EXPECT_EQ(result.count, 1234);
  EXPECT_FALSE(result.error);
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  const auto& request = posts[0];
  EXPECT_EQ(request.target, "/bidding/_count");
  EXPECT_EQ(request.body, "");
  EXPECT_FALSE(request.chunked);
  EXPECT_EQ(request.Header("Content-Length"), "0");
  EXPECT_EQ(request.Header("Accept"), "application/json");
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  EXPECT_EQ(request.Header("Authorization"), "Basic " + testing_support::Base64("rurid:pw"));
  EXPECT_TRUE(request.Header("User-Agent").starts_with("esclient/1.0 ("))
      << request.Header("User-Agent");
  EXPECT_NE(request.Header("Accept-Encoding").find("gzip"), std::string::npos);
  EXPECT_FALSE(request.HasHeader("Expect"));
}

TEST_F(CountTest, SendsAStructuredQueryChunked) {
  node_.SetIndex("bidding", 7);
  const esclient_testing::JsonQuery query(R"({ "match" : { "title" : "北京 \"x\"" } })");
  EXPECT_EQ(client_->Count("bidding", &query).count, 7);
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, R"({"query":{"match":{"title":"北京 \"x\""}}})");
  EXPECT_TRUE(posts[0].chunked);
  EXPECT_FALSE(posts[0].HasHeader("Content-Length"));
  EXPECT_FALSE(posts[0].HasHeader("Expect"));
  EXPECT_EQ(posts[0].Header("Content-Type"), "application/json");
}

TEST_F(CountTest, SendsNothingWhenTheQueryHasNoSource) {
  const esclient_testing::FailingQuery failing;
  const auto failed = client_->Count("bidding", &failing);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->message, "query source broke");

  const esclient_testing::NotANumberQuery not_json;
  const auto refused = client_->Count("bidding", &not_json);
  EXPECT_TRUE(refused.error);
  EXPECT_TRUE(node_.Requests().empty());
}

struct EscapeCase {
  std::string index;
  std::string target;
};

class IndexEscapeTest : public CountTest, public testing::WithParamInterface<EscapeCase> {};

TEST_P(IndexEscapeTest, EscapesEveryByteOutsideTheUnreservedSet) {
  node_.SetIndex(GetParam().index, 11);
  EXPECT_EQ(client_->Count(GetParam().index, nullptr).count, 11);
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(Names, IndexEscapeTest,
                         testing::Values(EscapeCase{"bidding", "/bidding/_count"},
                                         EscapeCase{"Az09-._~", "/Az09-._~/_count"},
                                         EscapeCase{"two words", "/two%20words/_count"},
                                         EscapeCase{"a,b", "/a%2Cb/_count"},
                                         EscapeCase{"北京", "/%E5%8C%97%E4%BA%AC/_count"},
                                         EscapeCase{"a/b?c#d%e+f", "/a%2Fb%3Fc%23d%25e%2Bf/_count"},
                                         EscapeCase{"", "//_count"}));

TEST_F(CountTest, ReportsAnErrorStatusOnceWithItsReason) {
  const auto result = client_->Count("missing", nullptr);
  EXPECT_EQ(result.count, 0);
  ASSERT_TRUE(result.error);
  EXPECT_FALSE(result.error->temporary);
  EXPECT_NE(result.error->message.find("404 Not Found"), std::string::npos);
  EXPECT_NE(result.error->message.find("no such index [missing]"), std::string::npos);
  EXPECT_NE(result.error->message.find("index_not_found_exception"), std::string::npos);
  EXPECT_EQ(Posts().size(), 1u);

  node_.ClearRequests();
  node_.SetCountReply({503, "busy"});
  const auto unavailable = client_->Count("bidding", nullptr);
  ASSERT_TRUE(unavailable.error);
  EXPECT_NE(unavailable.error->message.find("503 Service Unavailable"), std::string::npos);
  EXPECT_EQ(Posts().size(), 1u) << "a reply is never sent again";
}

struct ReplyCase {
  std::string name;
  CannedReply reply;
  std::int64_t count;
  bool fails;
};

class CountReplyTest : public CountTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(CountReplyTest, ReadsTheReplyOfASuccessfulStatus) {
  node_.SetCountReply(GetParam().reply);
  const auto result = client_->Count("bidding", nullptr);
  EXPECT_EQ(result.count, GetParam().count);
  EXPECT_EQ(result.error.has_value(), GetParam().fails);
  if (result.error) {
    EXPECT_FALSE(result.error->temporary);
  }
  EXPECT_EQ(Posts().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CountReplyTest,
    testing::Values(ReplyCase{"EmptyObject", {200, "{}"}, 0, false},
                    ReplyCase{"Created", {201, R"({"count":4})"}, 4, false},
                    ReplyCase{"EmptyBody", {200, ""}, 0, true},
                    ReplyCase{"NotJson", {200, "count: 3"}, 0, true},
                    ReplyCase{"CountAsText", {200, R"({"count":"3"})"}, 0, true},
                    ReplyCase{"CountWithFraction", {200, R"({"count":1.5})"}, 0, true},
                    ReplyCase{"ClosedMidBody", {200, R"({"count":12345678})", 0ms, true}, 0, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(CountTest, UnpacksAGzipReply) {
  node_.SetIndex("bidding", 31);
  // The stand-in packs its replies whenever the request allows gzip; check that it does.
  CURL* curl = curl_easy_init();
  std::string raw;
  curl_easy_setopt(curl, CURLOPT_URL, (node_.Url() + "/bidding/_count").c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(curl, CURLOPT_USERPWD, "rurid:pw");
  curl_slist* headers = curl_slist_append(nullptr, "Accept-Encoding: gzip");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, size * n);
        return size * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &raw);
  ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  ASSERT_GE(raw.size(), 2u);
  ASSERT_EQ(raw.substr(0, 2), "\x1f\x8b") << "the stand-in did not pack its reply";

  EXPECT_EQ(client_->Count("bidding", nullptr).count, 31);
}

TEST_F(CountTest, ReturnsAStallAsATemporaryFailure) {
  auto config = AccountConfig({node_.Url()});
  config.timing.reply_timeout = 200ms;
  Connect(config);
  node_.SetCountReply({200, R"({"count":1})", 3s});
  const auto began = std::chrono::steady_clock::now();
  const auto result = client_->Count("bidding", nullptr);
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(result.error->temporary);
  EXPECT_LT(took, 2500ms) << "returned at the time-out, long before the node's reply";
  // The node may read the request only after the client gave up on it.
  ASSERT_TRUE(node_.WaitForRequests(1, 10s));
  EXPECT_EQ(Posts().size(), 1u) << "not sent again";
}

TEST_F(CountTest, SendsOnceMoreToTheNextNodeAfter100ms) {
  StandInNode other{0, StandInNode::Account{"rurid", "pw"}};
  other.SetIndex("bidding", 8);
  Connect(AccountConfig({node_.Url(), other.Url()}));
  other.ClearRequests();
  node_.Stop();  // refuses connections from now on

  const auto began = std::chrono::steady_clock::now();
  const auto result = client_->Count("bidding", nullptr);
  EXPECT_EQ(result.count, 8);
  EXPECT_FALSE(result.error);
  const auto posts = other.RequestsWithMethod("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_GE(posts[0].arrival - began, 100ms);
}

TEST_F(CountTest, GivesUpAfterASecondRefusalAndSetsTheNodeAside) {
  node_.Stop();
  const auto began = std::chrono::steady_clock::now();
  const auto refused = client_->Count("bidding", nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 100ms);
  ASSERT_TRUE(refused.error);
  EXPECT_FALSE(refused.error->temporary);
  EXPECT_EQ(refused.error->message.find("pw"), std::string::npos);

  const auto set_aside = client_->Count("bidding", nullptr);
  ASSERT_TRUE(set_aside.error);
  EXPECT_NE(set_aside.error->message.find("no search node is available"), std::string::npos);
}

TEST_F(CountTest, SendsTwiceWhenTheConnectionBreaksBeforeTheReply) {
  const int port = node_.Port();
  node_.Stop();
  testing_support::ClosingListener breaking(port);
  const auto result = client_->Count("bidding", nullptr);
  ASSERT_TRUE(result.error);
  EXPECT_FALSE(result.error->temporary);
  const auto accepted = breaking.Accepted();
  ASSERT_EQ(accepted.size(), 2u);
  // Each connection is accepted before it is closed, and the client waits after the close.
  EXPECT_GE(accepted[1] - accepted[0], 100ms);
  EXPECT_LE(accepted[1] - accepted[0], 10s);
}

TEST_F(CountTest, AStoppedClientStillCounts) {
  node_.SetIndex("bidding", 2);
  client_->Stop();
  EXPECT_EQ(client_->Count("bidding", nullptr).count, 2);
}

}  // namespace
}  // namespace esclient
