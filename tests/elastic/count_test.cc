// Count through the pool against a live stand-in node: what is sent, what is logged, what is
// answered, and that the client always goes back.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/elastic/elastic_test_peer.h"
#include "tests/esclient/test_helpers.h"
#include "tests/support/log_capture.h"
#include "tests/support/stand_in_node.h"

namespace {

using namespace std::chrono_literals;
using esclient_testing::JsonQuery;
using shared_kit::elastic::ClientHandle;
using shared_kit::elastic::Elastic;
using shared_kit::elastic::SharedQuery;
using testing_support::CannedReply;
using testing_support::LogCapture;
using testing_support::StandInNode;

// Raises whatever `raise` throws, from inside the count request.
class RaisingQuery : public esclient::Query {
 public:
  explicit RaisingQuery(std::function<void()> raise) : raise_(std::move(raise)) {}
  std::variant<rapidjson::Document, esclient::Error> Source() const override {
    raise_();
    return rapidjson::Document();
  }

 private:
  std::function<void()> raise_;
};

// Frame lines come from tasks of their own: wait until no more arrive, then read them all.
std::vector<std::string> SettledBodies(const LogCapture& capture) {
  std::size_t seen = 0;
  do {
    seen = capture.Lines().size();
    std::this_thread::sleep_for(200ms);
  } while (seen != capture.Lines().size());
  return capture.Bodies();
}

class CountThroughPool : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.SetIndex("bidding", 42);
    es_ = elastic_testing::FilledPool(node_.Url(), 1, "rurid", "search-secret");
    node_.ClearRequests();
  }

  // The pool's one client is back in it, running.
  void ExpectHandedBack() {
    ASSERT_EQ(es_->Pool->Size(), 1u);
    ClientHandle client = es_->Pool->TryTake().value();
    EXPECT_NE(client, nullptr);
    es_->Pool->Put(client);
  }

  std::vector<testing_support::RecordedRequest> CountRequests() {
    return node_.RequestsWithMethod("POST");
  }

  StandInNode node_{0, StandInNode::Account{"rurid", "search-secret"}};
  std::unique_ptr<Elastic> es_;
};

TEST_F(CountThroughPool, QueriesThatAreNotStructuredSendNoBody) {
  const std::pair<const char*, std::any> cases[] = {
      {"query text", std::any(std::string(R"({"query":{"match_all":{}}})"))},
      {"map", std::any(std::map<std::string, std::any>{{"query", std::string("x")}})},
      {"number", std::any(7)},
      {"nothing", std::any()},
  };
  for (const auto& [name, query] : cases) {
    SCOPED_TRACE(name);
    LogCapture capture;
    node_.ClearRequests();
    EXPECT_EQ(es_->Count("bidding", query), 42);
    auto requests = CountRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/bidding/_count");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[0].Header("Content-Length"), "0");
    EXPECT_TRUE(capture.Lines().empty());
    ExpectHandedBack();
  }
}

TEST_F(CountThroughPool, StructuredQueryIsSentAsTheQueryMember) {
  std::vector<std::pair<const char*, std::any>> cases;
  cases.emplace_back("shared const",
                     SharedQuery(std::make_shared<JsonQuery>(R"({"term":{"a":1}})")));
  cases.emplace_back("shared", std::shared_ptr<esclient::Query>(
                                   std::make_shared<JsonQuery>(R"({"term":{"a":1}})")));
  for (const auto& [name, query] : cases) {
    SCOPED_TRACE(name);
    node_.ClearRequests();
    EXPECT_EQ(es_->Count("bidding", query), 42);
    auto requests = CountRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, R"({"query":{"term":{"a":1}}})");
    ExpectHandedBack();
  }
}

TEST_F(CountThroughPool, FailuresAreLoggedOnceAndAnswerZero) {
  struct Case {
    const char* name;
    std::string index;
    std::optional<CannedReply> reply;
    std::vector<std::string> logged_fragments;  // empty: nothing logged
    std::int64_t answer;
  };
  const Case cases[] = {
      {"unknown index", "nosuch", std::nullopt, {"统计出错 ", "404", "no such index [nosuch]"}, 0},
      {"empty body", "bidding", CannedReply{200, ""}, {"统计出错 "}, 0},
      {"wrong kind", "bidding", CannedReply{200, R"({"count":"7"})"}, {"统计出错 "}, 0},
      {"no count member", "bidding", CannedReply{200, "{}"}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply) {
      node_.SetCountReply(*c.reply);
    } else {
      node_.SetCountHook(nullptr);
    }
    LogCapture capture;
    EXPECT_EQ(es_->Count(c.index, std::any()), c.answer);
    const auto bodies = capture.Bodies();
    if (c.logged_fragments.empty()) {
      EXPECT_TRUE(bodies.empty());
    } else {
      ASSERT_EQ(bodies.size(), 1u);
      EXPECT_EQ(bodies[0].rfind(c.logged_fragments[0], 0), 0u) << bodies[0];
      for (const std::string& fragment : c.logged_fragments) {
        EXPECT_NE(bodies[0].find(fragment), std::string::npos) << bodies[0];
      }
      EXPECT_EQ(bodies[0].find("search-secret"), std::string::npos);
    }
    ExpectHandedBack();
  }
}

TEST_F(CountThroughPool, EmptyHandleSendsNothingAndGoesBack) {
  ClientHandle client = es_->Pool->TryTake().value();
  client->Stop();
  es_->Pool->Put(nullptr);
  node_.Stop();  // the replacement dial fails, so check-out gives the empty handle
  LogCapture capture;
  EXPECT_EQ(es_->Count("bidding", std::any()), 0);
  EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"new esclient. 0"});
  ASSERT_EQ(es_->Pool->Size(), 1u);
  EXPECT_EQ(es_->Pool->TryTake().value(), nullptr);
  node_.Start();
  EXPECT_TRUE(CountRequests().empty());
}

[[gnu::noinline]] void RaiseAfter(int depth, int& raise_line) {
  if (depth > 0) {
    RaiseAfter(depth - 1, raise_line);
    asm volatile("");  // keeps the recursion from becoming a loop
    return;
  }
  raise_line = __LINE__ + 1;
  throw std::runtime_error("deep failure");
}

TEST_F(CountThroughPool, ExceptionWhileCountingIsReportedAndTheClientGoesBack) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string line;
  };
  const Case cases[] = {
      {"error", [] { throw std::runtime_error("source broke"); }, "[E] source broke"},
      {"text", [] { throw std::string("plain text"); }, "[E] plain text"},
      {"whole number", [] { throw 299834181; }, "[E] 299834181"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    EXPECT_EQ(es_->Count("bidding", SharedQuery(std::make_shared<RaisingQuery>(c.raise))), 0);
    const auto bodies = SettledBodies(capture);
    ASSERT_GT(bodies.size(), 1u) << "frame lines follow";
    EXPECT_EQ(bodies[0], c.line);
    for (const std::string& body : bodies) {
      EXPECT_EQ(body.find("统计出错"), std::string::npos);
    }
    ExpectHandedBack();
  }
  EXPECT_TRUE(CountRequests().empty());
}

TEST_F(CountThroughPool, FrameLinesNameTheRaiseThenCountAndEveryFrameOfADeepStack) {
  constexpr int kDepth = 300;
  int raise_line = 0;
  LogCapture capture;
  auto query = std::make_shared<RaisingQuery>([&] { RaiseAfter(kDepth, raise_line); });
  EXPECT_EQ(es_->Count("bidding", SharedQuery(query)), 0);
  ASSERT_TRUE(capture.WaitForLines(kDepth + 3, 10s));
  const auto bodies = SettledBodies(capture);
  EXPECT_EQ(bodies[0], "[E] deep failure");
  std::multiset<std::string> frames(bodies.begin() + 1, bodies.end());
  const std::string raise_frame = std::string(__FILE__) + "," + std::to_string(raise_line);
  EXPECT_EQ(frames.count(raise_frame), 1u) << "the raising frame";
  std::size_t recursion_frames = 0;
  bool count_frame = false;
  for (const std::string& frame : frames) {
    if (frame.rfind(std::string(__FILE__) + ",", 0) == 0) ++recursion_frames;
    if (frame.find("shared_kit/elastic/count.cc,") != std::string::npos) count_frame = true;
  }
  EXPECT_GE(recursion_frames, static_cast<std::size_t>(kDepth));
  EXPECT_TRUE(count_frame) << "Count's own frame is listed";
  ExpectHandedBack();
}

TEST_F(CountThroughPool, ExceptionDuringCheckOutIsNotCaught) {
  es_->Pool->TryTake().value()->Stop();  // a dry pool makes check-out read the clock
  es_->timing.checkoutWait = 10ms;
  es_->timing.wallClockSeconds = []() -> std::int64_t { throw std::runtime_error("no clock"); };
  LogCapture capture;
  EXPECT_THROW(es_->Count("bidding", std::any()), std::runtime_error);
  EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace
