// The pool against a live stand-in node: running clients, replacement dials, stopped clients and
// the hand-back's stop of a surplus client.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/elastic/elastic_test_peer.h"
#include "tests/support/log_capture.h"
#include "tests/support/stand_in_node.h"

namespace {

using namespace std::chrono_literals;
using shared_kit::elastic::ClientHandle;
using shared_kit::elastic::Elastic;
using shared_kit::elastic::ElasticTestPeer;
using testing_support::LogCapture;
using testing_support::StandInNode;

class LivePool : public ::testing::Test {
 protected:
  // Fills a pool of `size` against the node; with the node down, every handle is empty.
  std::unique_ptr<Elastic> Fill(std::int64_t size, bool node_up = true) {
    if (!node_up) node_.Stop();
    auto es = elastic_testing::FilledPool(node_.Url(), size, "rurid", "search-secret");
    node_.Start();
    return es;
  }

  ClientHandle DialExtra(Elastic& es) {
    return shared_kit::elastic::Dial({es.Addrs, es.Username, es.Password, es.timing.client});
  }

  StandInNode node_{0, StandInNode::Account{"rurid", "search-secret"}};
};

TEST_F(LivePool, FillOfTwentyGivesTwentyDistinctRunningClients) {
  auto es = Fill(20);
  std::set<esclient::Client*> clients;
  for (int i = 0; i < 20; ++i) {
    ClientHandle handle = es->Pool->TryTake().value();
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(handle->IsRunning());
    clients.insert(handle.get());
    handle->Stop();
  }
  EXPECT_EQ(clients.size(), 20u);
  EXPECT_EQ(node_.RequestsWithMethod("HEAD").size(), 40u) << "two checks per creation";
}

TEST_F(LivePool, RunningClientIsGivenAtOnceWithoutALogLine) {
  auto es = Fill(2);
  // A check-out that waited would use up most of this wait; one that asked the node first, or
  // dialled, would leave a request behind.
  es->timing.checkoutWait = 30s;
  const std::size_t requests_before = node_.Requests().size();
  LogCapture capture;
  const auto start = std::chrono::steady_clock::now();
  ClientHandle client = es->GetEsConn();
  EXPECT_LT(std::chrono::steady_clock::now() - start, es->timing.checkoutWait / 2);
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(client->IsRunning());
  EXPECT_EQ(es->Pool->Size(), 1u);
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_EQ(node_.Requests().size(), requests_before) << "the node was asked during the check-out";
}

TEST_F(LivePool, EmptyHandlesAreReplacedOneCallerAtATime) {
  auto es = Fill(20, /*node_up=*/false);
  LogCapture capture;
  for (int i = 0; i < 20; ++i) {
    ClientHandle client = es->GetEsConn();
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(client->IsRunning());
    es->DestoryEsConn(client);
  }
  EXPECT_EQ(capture.Bodies(), std::vector<std::string>(20, "new esclient. 19"));
  for (int i = 0; i < 20; ++i) {
    ClientHandle handle = es->Pool->TryTake().value();
    ASSERT_NE(handle, nullptr) << "every handle holds a running client now";
    EXPECT_TRUE(handle->IsRunning());
    handle->Stop();
  }
}

TEST_F(LivePool, StoppedClientIsGivenBackWhenTheReplacementDialFails) {
  auto es = Fill(1);
  ClientHandle stopped = es->Pool->TryTake().value();
  stopped->Stop();
  es->Pool->Put(stopped);
  node_.Stop();
  LogCapture capture;
  EXPECT_EQ(es->GetEsConn(), stopped);
  EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"new esclient. 0"});
}

TEST_F(LivePool, RunningClientWhoseNodeIsGoneIsStillGiven) {
  auto es = Fill(1);
  node_.Stop();
  ClientHandle client = es->GetEsConn();
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(client->IsRunning());
  client->Stop();
}

TEST_F(LivePool, HandBackIntoAPoolThatStaysFullStopsTheClientAndLeavesThePool) {
  auto es = Fill(1);
  ClientHandle pooled = es->Pool->TryTake().value();
  es->Pool->Put(pooled);
  ClientHandle surplus = DialExtra(*es);
  ASSERT_TRUE(surplus->IsRunning());
  LogCapture capture;
  es->DestoryEsConn(surplus);
  EXPECT_FALSE(surplus->IsRunning());
  EXPECT_EQ(es->Pool->Size(), 1u);
  EXPECT_EQ(es->Pool->TryTake().value(), pooled);
  EXPECT_TRUE(pooled->IsRunning());
  EXPECT_TRUE(capture.Lines().empty());
  pooled->Stop();
}

TEST_F(LivePool, HandBackMeetingATakerOfAFullPoolGoesInAndStopsNothing) {
  for (std::int64_t size : {0, 1}) {
    auto es = Fill(size);
    // Long enough that the taker surely comes while the hand-back waits. The outcome is the same
    // if the taker comes first; the pause only makes the waiting hand-back the usual path.
    es->timing.handBackWait = 60s;
    ClientHandle extra = DialExtra(*es);
    std::thread taker([&] {
      std::this_thread::sleep_for(200ms);
      ClientHandle taken = es->Pool->TakeFor(60s).value_or(nullptr);
      ASSERT_NE(taken, nullptr);
      taken->Stop();
    });
    es->DestoryEsConn(extra);
    taker.join();
    if (size == 0) {
      EXPECT_FALSE(extra->IsRunning()) << "handed straight to the taker, which stopped it";
    } else {
      ClientHandle left = es->Pool->TryTake().value();
      EXPECT_EQ(left, extra) << "the pooled client was taken, the handed-back one went in";
      EXPECT_TRUE(extra->IsRunning());
      extra->Stop();
    }
  }
}

TEST_F(LivePool, CapacityZeroHandBackMeetingNoTakerStopsTheClient) {
  auto es = Fill(0);
  ClientHandle client = DialExtra(*es);
  es->DestoryEsConn(client);
  EXPECT_FALSE(client->IsRunning());
}

}  // namespace
