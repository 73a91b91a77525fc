// Creation of search clients: node URLs, credentials and the creation health check.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/esclient/client.h"
#include "tests/esclient/test_helpers.h"
#include "tests/support/stand_in_node.h"

namespace esclient {
namespace {

using namespace std::chrono_literals;
using esclient_testing::ConfigFor;
using testing_support::StandInNode;

std::string PortOf(const StandInNode& node) { return std::to_string(node.Port()); }

struct UrlListCase {
  std::string name;
  // Node URLs; "{port}" stands for the live node's port.
  std::vector<std::string> urls;
  bool created;
  std::size_t heads;         // HEAD requests the live node received during the creation
  std::string count_target;  // the target of a count request, when created
};

class NodeUrlListTest : public testing::TestWithParam<UrlListCase> {};

TEST_P(NodeUrlListTest, CreatesWithTheNodesNamed) {
  const UrlListCase& c = GetParam();
  StandInNode node;
  node.SetIndex("bidding", 3);
  std::vector<std::string> urls;
  for (std::string url : c.urls) {
    if (const size_t at = url.find("{port}"); at != std::string::npos) {
      url.replace(at, 6, PortOf(node));
    }
    urls.push_back(url);
  }
  const auto created = Client::Create(ConfigFor(urls));
  EXPECT_EQ(created.client != nullptr, c.created)
      << (created.error ? created.error->message : "created");
  EXPECT_EQ(created.error.has_value(), !c.created);
  EXPECT_EQ(node.RequestsWithMethod("HEAD").size(), c.heads);
  if (!created.client) return;
  node.ClearRequests();
  const auto counted = created.client->Count("bidding", nullptr);
  EXPECT_EQ(counted.count, 3);
  const auto posts = node.RequestsWithMethod("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, c.count_target);
  created.client->Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Lists, NodeUrlListTest,
    testing::Values(
        UrlListCase{"Plain", {"http://127.0.0.1:{port}"}, true, 2, "/bidding/_count"},
        UrlListCase{"EmptyText", {""}, false, 0, ""},
        UrlListCase{
            "LeadingBlank", {"http://127.0.0.1:{port}", " http://127.0.0.1:{port}"}, false, 0, ""},
        UrlListCase{
            "TrailingEmptyPart", {"http://127.0.0.1:{port}", ""}, true, 2, "/bidding/_count"},
        UrlListCase{"DuplicateUrl",
                    {"http://127.0.0.1:{port}", "http://127.0.0.1:{port}"},
                    true,
                    3,
                    "/bidding/_count"},
        UrlListCase{"TrailingSlashes", {"http://127.0.0.1:{port}//"}, true, 2, "/bidding/_count"},
        UrlListCase{"QueryAndFragmentDropped",
                    {"http://127.0.0.1:{port}/?pretty#x"},
                    true,
                    2,
                    "/bidding/_count"},
        UrlListCase{"UpperCaseScheme", {"HTTP://127.0.0.1:{port}"}, true, 2, "/bidding/_count"},
        UrlListCase{"FtpSkipped",
                    {"ftp://127.0.0.1:{port}", "http://127.0.0.1:{port}"},
                    true,
                    2,
                    "/bidding/_count"},
        UrlListCase{"OnlyFtp", {"ftp://127.0.0.1:{port}"}, false, 0, ""},
        UrlListCase{"BadPercentEscape", {"http://127.0.0.1:{port}/%zz"}, false, 0, ""},
        UrlListCase{"BadPort", {"http://127.0.0.1:{port}x"}, false, 0, ""},
        UrlListCase{
            "BadUrlAfterGoodOne", {"http://127.0.0.1:{port}", "http://h:1/%"}, false, 0, ""}),
    [](const auto& info) { return info.param.name; });

TEST(ClientCreate, CarriesTheAccountOnEveryRequest) {
  StandInNode node(0, StandInNode::Account{"rurid", "s3cret:x"});
  node.SetIndex("bidding", 5);
  auto config = ConfigFor({node.Url()});
  config.username = "rurid";
  config.password = "s3cret:x";
  const auto created = Client::Create(config);
  ASSERT_TRUE(created.client) << created.error->message;
  EXPECT_TRUE(created.client->IsRunning());
  EXPECT_EQ(created.client->Count("bidding", nullptr).count, 5);
  const auto requests = node.Requests();
  ASSERT_EQ(requests.size(), 3u);  // two checks and the count
  for (const auto& request : requests) {
    EXPECT_EQ(request.Header("Authorization"),
              "Basic " + testing_support::Base64("rurid:s3cret:x"));
  }
  created.client->Stop();
  EXPECT_FALSE(created.client->IsRunning());
  created.client->Stop();  // a no-op
  EXPECT_FALSE(created.client->IsRunning());
}

TEST(ClientCreate, TakesTheAccountFromTheFirstUrlThatCarriesOne) {
  StandInNode node(0, StandInNode::Account{"us@er", "p:w"});
  const std::string port = PortOf(node);
  const auto created = Client::Create(
      ConfigFor({"http://127.0.0.1:" + port, "http://us%40er:p%3Aw@127.0.0.1:" + port,
                 "http://other:pass@127.0.0.1:" + port}));
  ASSERT_TRUE(created.client) << created.error->message;
  for (const auto& request : node.Requests()) {
    EXPECT_EQ(request.BasicUser(), "us@er");
    EXPECT_EQ(request.Header("Host"), "127.0.0.1:" + port);  // no user information sent on
  }
  created.client->Stop();

  auto config = ConfigFor({"http://other:pass@127.0.0.1:" + port});
  config.username = "us@er";
  config.password = "p:w";
  const auto with_settings = Client::Create(config);
  ASSERT_TRUE(with_settings.client) << "the settings win over the URL's account";
  with_settings.client->Stop();
}

TEST(ClientCreate, FailsWhenTheNodeRefusesTheAccount) {
  StandInNode node(0, StandInNode::Account{"rurid", "right"});
  auto config = ConfigFor({node.Url()});
  config.username = "rurid";
  config.password = "wrong";
  const auto created = Client::Create(config);
  EXPECT_FALSE(created.client);
  ASSERT_TRUE(created.error);
  const auto heads = node.RequestsWithMethod("HEAD");
  ASSERT_FALSE(heads.empty());
  EXPECT_EQ(heads[0].BasicUser(), "rurid");
}

// A refusal is no answer: the check goes on, and the next pass that gets a 2xx creates the client.
// The give-up time is far off, so that no pass of a busy machine reaches it.
TEST(ClientCreate, GoesOnCheckingAfterARefusal) {
  for (const int refusal : {401, 500}) {
    SCOPED_TRACE(refusal);
    StandInNode node;
    node.SetHeadStatus(refusal);
    std::atomic<int> heads{0};
    node.SetRequestObserver([&](const testing_support::RecordedRequest& request) {
      if (request.method == "HEAD" && ++heads == 2) node.SetHeadStatus(200);
    });
    auto config = ConfigFor({node.Url()});
    config.timing.creation_check_give_up = 60s;
    const auto created = Client::Create(config);
    ASSERT_TRUE(created.client) << created.error->message;
    EXPECT_EQ(node.RequestsWithMethod("HEAD").size(), 3u)
        << "a refusal, an answer, the second check";
    created.client->Stop();
  }
}

TEST(ClientCreate, FailsWhenTheFirstAnswerIsNotRepeated) {
  StandInNode node;
  // The first HEAD passes, the second pass fails: no node is left.
  std::atomic<int> heads{0};
  node.SetRequestObserver([&](const testing_support::RecordedRequest& request) {
    if (request.method == "HEAD" && ++heads == 2) node.SetHeadStatus(500);
  });
  EXPECT_FALSE(Client::Create(ConfigFor({node.Url()})).client);
}

TEST(ClientCreate, NeverPutsAPasswordIntoAnErrorText) {
  const auto created = Client::Create(ConfigFor({" http://user:hunter2@127.0.0.1:1"}));
  ASSERT_TRUE(created.error);
  EXPECT_EQ(created.error->message.find("hunter2"), std::string::npos) << created.error->message;
  EXPECT_NE(created.error->message.find("not well-formed"), std::string::npos);
}

TEST(ClientCreate, RefusesANegativeRetryLimitAndDiscovery) {
  StandInNode node;
  auto config = ConfigFor({node.Url()});
  config.max_retries = -1;
  EXPECT_FALSE(Client::Create(config).client);
  config.max_retries = 2;
  config.sniff = true;
  EXPECT_FALSE(Client::Create(config).client);
  EXPECT_TRUE(node.Requests().empty());
}

// The tests with the production waits. A node that fails at once: the pause that ends at the
// give-up time does not end the check, the next one does.
TEST(ClientCreate, GivesUpAfterAboutSixSecondsWhenNothingListens) {
  int port;
  {
    StandInNode closed;
    port = closed.Port();
  }
  Config config;
  config.urls = {"http://127.0.0.1:" + std::to_string(port)};
  const auto began = std::chrono::steady_clock::now();
  const auto created = Client::Create(config);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_FALSE(created.client);
  EXPECT_TRUE(created.error);
  EXPECT_GE(took, 5900ms);
  EXPECT_LE(took, 9s);
}

// A node that fails each check after 0.4 s: the fourth pause ends 5.6 s after the start, past the
// give-up time, so four checks are made, not five.
TEST(ClientCreate, GivesUpAtTheFirstPauseEndPastFiveSecondsWhenEachCheckIsSlow) {
  {
    // The first request of a process sets up the HTTP layer, which takes long under a sanitizer:
    // done beforehand, so that every check below lasts about as long as the node makes it.
    StandInNode warm_up;
    const auto created = Client::Create(ConfigFor({warm_up.Url()}));
    ASSERT_TRUE(created.client);
    created.client->Stop();
  }
  StandInNode node;
  node.SetHeadStatus(500);
  node.SetHeadDelay(400ms);
  Config config;
  config.urls = {node.Url()};
  const auto began = std::chrono::steady_clock::now();
  const auto created = Client::Create(config);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_FALSE(created.client);
  const std::size_t checks = node.RequestsWithMethod("HEAD").size();
  EXPECT_LT(checks, 5u) << "the pause end past the give-up time did not end the check";
#if !defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer on a busy machine a check may take more than 0.73 s; then the third
  // pause end is already past the give-up time, as it should be.
  EXPECT_EQ(checks, 4u);
#endif
  EXPECT_GT(took, 5s) << "only a pause end past the give-up time ends the check";
  EXPECT_LT(took, 6900ms) << "five checks would take 7 s";
}

}  // namespace
}  // namespace esclient
