// Filling the pool: the node list, the number of handles, and empty handles for failed dials.
#include <gtest/gtest.h>

#include "tests/elastic/elastic_test_peer.h"
#include "tests/support/log_capture.h"

namespace {

using shared_kit::elastic::Elastic;

struct SplitCase {
  std::string esurl;
  std::vector<std::string> addrs;
};

TEST(InitElasticSize, SplitsNodeListAndFillsEmptyHandlesWhenEveryDialFails) {
  const SplitCase cases[] = {
      {"", {""}},
      {"http://127.0.0.1:1,", {"http://127.0.0.1:1", ""}},
      {"http://127.0.0.1:1, http://127.0.0.1:2", {"http://127.0.0.1:1", " http://127.0.0.1:2"}},
      {"http://127.0.0.1:1,http://127.0.0.1:1", {"http://127.0.0.1:1", "http://127.0.0.1:1"}},
      {",,", {"", "", ""}},
  };
  for (const SplitCase& c : cases) {
    testing_support::LogCapture capture;
    auto owned = elastic_testing::FilledPool(c.esurl, 3);
    Elastic& es = *owned;
    EXPECT_EQ(es.Addrs, c.addrs) << c.esurl;
    ASSERT_NE(es.Pool, nullptr);
    EXPECT_EQ(es.Pool->Capacity(), 3u);
    ASSERT_EQ(es.Pool->Size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(es.Pool->TryTake().value(), nullptr) << c.esurl;
    EXPECT_TRUE(capture.Lines().empty()) << "a failed dial is not logged";
  }
}

TEST(InitElasticSize, SizeZeroMakesNoDialButStillExtendsTheNodeList) {
  auto owned = elastic_testing::FilledPool("http://127.0.0.1:1", 0);
  Elastic& es = *owned;
  EXPECT_EQ(es.Addrs, std::vector<std::string>{"http://127.0.0.1:1"});
  EXPECT_EQ(es.Pool->Capacity(), 0u);
  EXPECT_EQ(es.Pool->Size(), 0u);
}

TEST(InitElasticSize, SecondCallAppendsTheNodesAgainAndReplacesThePool) {
  auto owned = elastic_testing::FilledPool("http://127.0.0.1:1", 1);
  Elastic& es = *owned;
  auto first_pool = es.Pool;
  es.InitElasticSize();
  EXPECT_EQ(es.Addrs, (std::vector<std::string>{"http://127.0.0.1:1", "http://127.0.0.1:1"}));
  EXPECT_NE(es.Pool, first_pool);
  EXPECT_EQ(first_pool->Size(), 1u) << "the earlier queue keeps its handles";
  EXPECT_EQ(es.Pool->Size(), 1u);
}

}  // namespace
