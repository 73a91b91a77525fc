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

// A clock for the creation check whose time moves only by its pauses and by what the test adds,
// so that the check's outcome does not depend on how long a pass really takes.
class VirtualClock {
 public:
  CreationCheckClock Seam() {
    return {[this] { return Now(); },
            [this](std::chrono::milliseconds pause) {
              ++pauses_;
              Advance(pause);
            }};
  }
  void Advance(std::chrono::milliseconds by) { elapsed_ += by.count(); }
  std::chrono::steady_clock::time_point Now() const {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(elapsed_.load()));
  }
  std::chrono::milliseconds Elapsed() const { return std::chrono::milliseconds(elapsed_.load()); }
  int Pauses() const { return pauses_.load(); }

 private:
  std::atomic<std::int64_t> elapsed_{0};
  std::atomic<int> pauses_{0};
};

struct GiveUpCase {
  std::string name;
  bool node_listens;  // else the port is closed and every check is refused at once
  std::chrono::milliseconds each_check;  // how long each check takes on the clock
  int passes;                            // passes over the node, each followed by a pause
  std::chrono::milliseconds gave_up_at;  // on the clock
};

class CreationGiveUpTest : public testing::TestWithParam<GiveUpCase> {};

// The production waits: the check gives up at the first pause end more than 5 s after its start.
TEST_P(CreationGiveUpTest, GivesUpAtTheFirstPauseEndPastTheGiveUpTime) {
  const GiveUpCase& c = GetParam();
  VirtualClock clock;
  StandInNode node;
  node.SetHeadStatus(500);
  node.SetRequestObserver([&](const testing_support::RecordedRequest& request) {
    if (request.method == "HEAD") clock.Advance(c.each_check);
  });
  if (!c.node_listens) node.Stop();
  Config config;
  config.urls = {node.Url()};
  config.timing.creation_check_clock = clock.Seam();
  const auto created = Client::Create(config);
  EXPECT_FALSE(created.client);
  ASSERT_TRUE(created.error);
  EXPECT_EQ(created.error->message, "no search node answered the health check");
  EXPECT_EQ(clock.Pauses(), c.passes);
  EXPECT_EQ(clock.Elapsed(), c.gave_up_at);
  if (c.node_listens) {
    EXPECT_EQ(node.RequestsWithMethod("HEAD").size(), static_cast<std::size_t>(c.passes));
  }
}

INSTANTIATE_TEST_SUITE_P(
    ProductionWaits, CreationGiveUpTest,
    testing::Values(
        // Pauses end 1 s to 5 s after the start, none past the give-up time; the sixth ends it.
        GiveUpCase{"NothingListens", false, 0ms, 6, 6000ms},
        GiveUpCase{"EveryCheckFailsAtOnce", true, 0ms, 6, 6000ms},
        // Slow passes move the fifth pause end past the give-up time: the check ends before 6 s.
        GiveUpCase{"EachCheckTakes60ms", true, 60ms, 5, 5300ms},
        GiveUpCase{"EachCheckTakes130ms", true, 130ms, 5, 5650ms},
        // The fourth pause ends 5.6 s after the start.
        GiveUpCase{"EachCheckTakes400ms", true, 400ms, 4, 5600ms}),
    [](const auto& info) { return info.param.name; });

// The same on the real clock: the check pauses for real between passes, so a node that fails every
// check is asked at most six times, and the creation fails in the end.
TEST(ClientCreate, GivesUpOnTheRealClockWhenEveryCheckFails) {
  StandInNode node;
  node.SetHeadStatus(500);
  Config config;
  config.urls = {node.Url()};
  const auto began = std::chrono::steady_clock::now();
  const auto created = Client::Create(config);
  EXPECT_FALSE(created.client);
  EXPECT_TRUE(created.error);
  const std::size_t checks = node.RequestsWithMethod("HEAD").size();
  EXPECT_GE(checks, 1u);
  EXPECT_LE(checks, 6u);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 60s);
}

}  // namespace
}  // namespace esclient
