// The periodic health check, stopping, and the choice of nodes for requests.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/esclient/client.h"
#include "tests/esclient/test_helpers.h"
#include "tests/support/stand_in_node.h"

namespace esclient {
namespace {

using namespace std::chrono_literals;
using esclient_testing::ConfigFor;
using testing_support::StandInNode;

std::size_t Posts(const StandInNode& node) { return node.RequestsWithMethod("POST").size(); }

// Waits until `node` has received `more` further HEAD requests: the first may have been under
// way already, so once the last arrives a whole periodic check has seen the node's new state.
void AwaitHeads(const StandInNode& node, std::size_t more) {
  const std::size_t wanted = node.RequestsWithMethod("HEAD").size() + more;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (node.RequestsWithMethod("HEAD").size() < wanted) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no periodic check";
    std::this_thread::sleep_for(5ms);
  }
}

TEST(ClientNodes, SendsRoundRobinOverNodes) {
  StandInNode first, second;
  first.SetIndex("i", 1);
  second.SetIndex("i", 2);
  const auto created = Client::Create(ConfigFor({first.Url(), second.Url()}));
  ASSERT_TRUE(created.client);
  std::vector<std::int64_t> counts;
  for (int i = 0; i < 4; ++i) counts.push_back(created.client->Count("i", nullptr).count);
  EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 2, 1, 2}));
  created.client->Stop();
}

TEST(ClientNodes, PeriodicCheckSetsAsideAndTakesBack) {
  StandInNode flaky, steady;
  flaky.SetIndex("i", 1);
  steady.SetIndex("i", 2);
  auto config = ConfigFor({flaky.Url(), steady.Url()});
  config.timing.health_check_interval = 30ms;
  const auto created = Client::Create(config);
  ASSERT_TRUE(created.client);

  flaky.SetHeadStatus(500);
  AwaitHeads(flaky, 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(created.client->Count("i", nullptr).count, 2);
  EXPECT_EQ(Posts(flaky), 0u);

  flaky.SetHeadStatus(200);
  AwaitHeads(flaky, 2);
  std::set<std::int64_t> counts;
  for (int i = 0; i < 4; ++i) counts.insert(created.client->Count("i", nullptr).count);
  EXPECT_EQ(counts, (std::set<std::int64_t>{1, 2}));
  EXPECT_TRUE(created.client->IsRunning()) << "failed checks never stop a client";
  created.client->Stop();
}

TEST(ClientNodes, ANodeThatComesBackIsTakenBack) {
  StandInNode node;
  node.SetIndex("i", 4);
  auto config = ConfigFor({node.Url()});
  config.timing.health_check_interval = 30ms;
  const auto created = Client::Create(config);
  ASSERT_TRUE(created.client);

  // The node goes down: its port accepts and closes connections at once, so that the test can
  // tell when a whole periodic check has found it down, however slow the machine.
  const int port = node.Port();
  node.Stop();
  {
    testing_support::ClosingListener down_node(port);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (down_node.Accepted().size() < 2) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no periodic check";
      std::this_thread::sleep_for(5ms);
    }
  }
  const auto down = created.client->Count("i", nullptr);
  ASSERT_TRUE(down.error);
  EXPECT_NE(down.error->message.find("no search node is available"), std::string::npos)
      << down.error->message;
  node.Start();
  AwaitHeads(node, 2);
  created.client->Stop();
  node.ClearRequests();
  EXPECT_EQ(created.client->Count("i", nullptr).count, 4);
  const auto requests = node.Requests();
  ASSERT_EQ(requests.size(), 1u) << "taken back by the periodic check, not by a fresh try";
  EXPECT_EQ(requests[0].method, "POST");
}

TEST(ClientNodes, TriesEveryNodeWhenAllAreSetAside) {
  StandInNode node;
  node.SetIndex("i", 9);
  auto config = ConfigFor({node.Url()});
  config.timing.health_check_interval = 30ms;
  const auto created = Client::Create(config);
  ASSERT_TRUE(created.client);
  node.SetHeadStatus(503);
  AwaitHeads(node, 2);

  const auto refused = created.client->Count("i", nullptr);
  EXPECT_EQ(refused.count, 0);
  ASSERT_TRUE(refused.error);
  EXPECT_NE(refused.error->message.find("no search node is available"), std::string::npos);
  EXPECT_EQ(Posts(node), 0u);

  created.client->Stop();  // no periodic check interferes from here on
  node.SetHeadStatus(200);
  node.ClearRequests();
  EXPECT_EQ(created.client->Count("i", nullptr).count, 9);
  const auto requests = node.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[1].method, "POST");
}

TEST(ClientNodes, StopWaitsForACheckUnderWayAndEndsTheChecks) {
  StandInNode node;
  auto config = ConfigFor({node.Url()});
  config.timing.health_check_interval = 20ms;
  const auto created = Client::Create(config);
  ASSERT_TRUE(created.client);
  node.SetHeadDelay(300ms);
  node.ClearRequests();
  ASSERT_TRUE(node.WaitForRequests(1, 5s));
  const auto head_arrived = node.Requests().front().arrival;

  created.client->Stop();
  EXPECT_GE(std::chrono::steady_clock::now() - head_arrived, 250ms);
  EXPECT_FALSE(created.client->IsRunning());
  const std::size_t heads = node.Requests().size();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(node.Requests().size(), heads) << "a stopped client checks no more";
}

TEST(ClientNodes, ADroppedClientKeepsChecking) {
  StandInNode node;
  auto config = ConfigFor({node.Url()});
  config.timing.health_check_interval = 20ms;
  {
    auto created = Client::Create(config);
    ASSERT_TRUE(created.client);
  }  // the last handle goes without Stop
  node.ClearRequests();
  EXPECT_TRUE(node.WaitForRequests(3, 5s));
  node.Stop();  // the checks go on against a closed port for the rest of the process
}

}  // namespace
}  // namespace esclient
