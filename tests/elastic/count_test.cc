// Count through the pool against a live stand-in node: what is sent, what is logged, what is
// answered, and that the client always goes back.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <new>
#include <optional>
#include <set>

#include "platform/stacktrace/stacktrace.h"
#include "tests/elastic/elastic_test_peer.h"
#include "tests/esclient/test_helpers.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_limited_child.h"
#include "tests/support/scripted_node.h"
#include "tests/support/stand_in_node.h"

namespace {

using namespace std::chrono_literals;
using esclient_testing::JsonQuery;
using shared_kit::elastic::ClientHandle;
using shared_kit::elastic::Elastic;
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

// Frame lines come from tasks of their own, which may run late on a busy machine: waits until
// the lines captured so far satisfy `enough`, and answers them.
std::vector<std::string> BodiesOnceThere(
    const LogCapture& capture, const std::function<bool(const std::vector<std::string>&)>& enough) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::vector<std::string> bodies = capture.Bodies();
  while (!enough(bodies) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    bodies = capture.Bodies();
  }
  return bodies;
}

bool HasLineStartingWith(const std::vector<std::string>& bodies, std::string_view start) {
  return std::any_of(bodies.begin(), bodies.end(),
                     [&](const std::string& body) { return body.starts_with(start); });
}

class CountThroughPool : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.SetIndex("bidding", 42);
    es_ = std::make_unique<Elastic>();
    es_->S_esurl = node_.Url();
    es_->I_size = 1;
    es_->Username = "rurid";
    es_->Password = "search-secret";
    es_->timing = elastic_testing::FastTiming();
    // The first request of a process may be slow under a sanitizer on a busy machine: the dial
    // of the pool's one client may take as many passes and as long as it needs. Later dials fail
    // at once against a stopped node.
    es_->timing.client.creation_check_request = 60s;
    es_->timing.client.creation_check_give_up = 60s;
    es_->InitElasticSize();
    es_->timing.client = elastic_testing::FastClientTiming();
    ASSERT_EQ(es_->Pool->Size(), 1u);
    ClientHandle client = es_->Pool->TryTake().value();
    ASSERT_NE(client, nullptr) << "the pool's client was not created";
    es_->Pool->Put(client);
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

struct QueryCase {
  const char* name;
  std::function<std::int64_t(Elastic&)> count;  // Count with the query handed in one way
  bool applied;
};

constexpr char kTermQuery[] = R"({"term":{"a":1}})";

// Pointer-like holders whose dereference is a query made for that expression alone: a pointer to
// it would dangle, so they are no holders and Count does not take them, however wrapped.
struct QueryByValue {
  JsonQuery operator*() const { return JsonQuery(kTermQuery); }
  bool operator==(std::nullptr_t) const { return false; }
};
struct QueryAsExpiringValue {
  JsonQuery&& operator*() const { return std::move(query); }
  bool operator==(std::nullptr_t) const { return false; }
  mutable JsonQuery query{kTermQuery};
};
template <typename Value>
concept CountTakes = requires(Elastic& es, const Value& query) {
  es.Count("bidding", query);
};

static_assert(!shared_kit::elastic::StructuredQueryHolder<QueryByValue>);
static_assert(!shared_kit::elastic::StructuredQueryHolder<QueryAsExpiringValue>);
static_assert(!CountTakes<QueryByValue>);
static_assert(!CountTakes<QueryAsExpiringValue>);
static_assert(!CountTakes<std::reference_wrapper<const QueryByValue>>);
static_assert(!CountTakes<std::optional<QueryByValue>>);
// Holders that give a reference to the query they hold.
static_assert(shared_kit::elastic::StructuredQueryHolder<std::shared_ptr<JsonQuery>>);
static_assert(shared_kit::elastic::StructuredQueryHolder<std::unique_ptr<const esclient::Query>>);
static_assert(shared_kit::elastic::StructuredQueryHolder<const JsonQuery*>);
static_assert(CountTakes<std::shared_ptr<JsonQuery>>);
static_assert(CountTakes<std::optional<JsonQuery>>);

// Every way of handing a query to Count: the object itself, a reference, a reference wrapper, an
// optional or a holder of a structured query object is applied, any other value is not, and
// neither case logs anything.
TEST_F(CountThroughPool, AppliesAStructuredQueryHoweverItIsHanded) {
  const auto derived = std::make_shared<JsonQuery>(kTermQuery);
  const JsonQuery& reference = *derived;
  JsonQuery& mutable_reference = *derived;
  const std::shared_ptr<esclient::Query> base = derived;
  const std::string text = R"({"query":{"match_all":{}}})";
  const QueryCase cases[] = {
      {"shared pointer to a derived class",
       [&](Elastic& es) { return es.Count("bidding", derived); }, true},
      {"shared pointer to a const derived class",
       [&](Elastic& es) { return es.Count("bidding", std::shared_ptr<const JsonQuery>(derived)); },
       true},
      {"shared pointer to the interface", [&](Elastic& es) { return es.Count("bidding", base); },
       true},
      {"shared pointer to the const interface",
       [&](Elastic& es) {
         return es.Count("bidding", std::shared_ptr<const esclient::Query>(derived));
       },
       true},
      {"unique pointer",
       [&](Elastic& es) { return es.Count("bidding", std::make_unique<JsonQuery>(kTermQuery)); },
       true},
      {"plain pointer to a derived class",
       [&](Elastic& es) { return es.Count("bidding", derived.get()); }, true},
      {"plain pointer to the const interface",
       [&](Elastic& es) {
         return es.Count("bidding", static_cast<const esclient::Query*>(derived.get()));
       },
       true},
      {"reference to a derived class", [&](Elastic& es) { return es.Count("bidding", reference); },
       true},
      {"reference to the interface",
       [&](Elastic& es) {
         return es.Count("bidding", static_cast<const esclient::Query&>(reference));
       },
       true},
      {"const reference wrapper of a derived class",
       [&](Elastic& es) { return es.Count("bidding", std::cref(reference)); }, true},
      {"reference wrapper of a derived class",
       [&](Elastic& es) { return es.Count("bidding", std::ref(mutable_reference)); }, true},
      {"const reference wrapper of the interface",
       [&](Elastic& es) {
         return es.Count("bidding", std::cref(static_cast<const esclient::Query&>(reference)));
       },
       true},
      {"reference wrapper of the interface",
       [&](Elastic& es) {
         return es.Count("bidding", std::ref(static_cast<esclient::Query&>(mutable_reference)));
       },
       true},
      {"reference wrapper of a shared pointer",
       [&](Elastic& es) { return es.Count("bidding", std::cref(derived)); }, true},
      {"optional of a derived class",
       [](Elastic& es) { return es.Count("bidding", std::optional<JsonQuery>(kTermQuery)); }, true},
      {"optional of a shared pointer",
       [&](Elastic& es) {
         return es.Count("bidding", std::optional<std::shared_ptr<JsonQuery>>(derived));
       },
       true},
      {"std::any of a shared pointer to the interface",
       [&](Elastic& es) { return es.Count("bidding", std::any(base)); }, true},
      {"std::any of a plain pointer to the interface",
       [&](Elastic& es) {
         return es.Count("bidding", std::any(static_cast<esclient::Query*>(derived.get())));
       },
       true},
      {"empty shared pointer",
       [](Elastic& es) { return es.Count("bidding", std::shared_ptr<JsonQuery>()); }, false},
      {"null plain pointer",
       [](Elastic& es) { return es.Count("bidding", static_cast<const JsonQuery*>(nullptr)); },
       false},
      {"empty optional of a derived class",
       [](Elastic& es) { return es.Count("bidding", std::optional<JsonQuery>()); }, false},
      {"reference wrapper of the query text",
       [&](Elastic& es) { return es.Count("bidding", std::cref(text)); }, false},
      // A std::any is opened by the exact type it holds: only holders of the interface itself.
      {"std::any of a shared pointer to a derived class",
       [&](Elastic& es) { return es.Count("bidding", std::any(derived)); }, false},
      {"query text", [&](Elastic& es) { return es.Count("bidding", text); }, false},
      {"query text literal",
       [](Elastic& es) { return es.Count("bidding", R"({"query":{"match_all":{}}})"); }, false},
      {"std::any of the query text",
       [&](Elastic& es) { return es.Count("bidding", std::any(text)); }, false},
      {"map",
       [](Elastic& es) {
         return es.Count("bidding", std::map<std::string, std::any>{{"query", std::string("x")}});
       },
       false},
      {"std::any of a map",
       [](Elastic& es) {
         return es.Count("bidding",
                         std::any(std::map<std::string, std::any>{{"query", std::string("x")}}));
       },
       false},
      {"number", [](Elastic& es) { return es.Count("bidding", 7); }, false},
      {"std::any of a number", [](Elastic& es) { return es.Count("bidding", std::any(7)); }, false},
      {"null pointer constant", [](Elastic& es) { return es.Count("bidding", nullptr); }, false},
      {"empty std::any", [](Elastic& es) { return es.Count("bidding", std::any()); }, false},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    node_.ClearRequests();
    EXPECT_EQ(c.count(*es_), 42);
    auto requests = CountRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/bidding/_count");
    if (c.applied) {
      EXPECT_EQ(requests[0].body, R"({"query":{"term":{"a":1}}})");
    } else {
      EXPECT_EQ(requests[0].body, "");
      EXPECT_EQ(requests[0].Header("Content-Length"), "0");
    }
    EXPECT_EQ(capture.Bodies(), std::vector<std::string>());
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
      EXPECT_EQ(bodies, std::vector<std::string>());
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
  const std::string this_file = std::string(__FILE__) + ",";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    EXPECT_EQ(es_->Count("bidding", std::make_shared<RaisingQuery>(c.raise)), 0);
    // Frame lines of an earlier case may still come in; this case's own include one of this
    // file after its "[E]" line.
    const auto bodies = BodiesOnceThere(capture, [&](const std::vector<std::string>& lines) {
      const auto error_line = std::find(lines.begin(), lines.end(), c.line);
      return std::any_of(error_line, lines.end(),
                         [&](const std::string& line) { return line.starts_with(this_file); });
    });
    EXPECT_EQ(std::count(bodies.begin(), bodies.end(), c.line), 1);
    EXPECT_TRUE(HasLineStartingWith(bodies, this_file)) << "frame lines follow";
    EXPECT_FALSE(HasLineStartingWith(bodies, "统计出错"));
    ExpectHandedBack();
  }
  EXPECT_TRUE(CountRequests().empty());
}

TEST_F(CountThroughPool, FrameLinesNameTheRaiseThenCountAndEveryFrameOfADeepStack) {
  constexpr int kDepth = 300;
  int raise_line = 0;
  LogCapture capture;
  auto query = std::make_shared<RaisingQuery>([&] { RaiseAfter(kDepth, raise_line); });
  EXPECT_EQ(es_->Count("bidding", query), 0);
  const std::string this_file = std::string(__FILE__) + ",";
  const auto all_there = [&](const std::vector<std::string>& bodies) {
    const std::string raise_frame = this_file + std::to_string(raise_line);
    const auto recursion_frames =
        std::count_if(bodies.begin(), bodies.end(),
                      [&](const std::string& b) { return b.starts_with(this_file); });
    return std::count(bodies.begin(), bodies.end(), raise_frame) == 1 &&
           recursion_frames >= kDepth &&
           std::any_of(bodies.begin(), bodies.end(), [](const std::string& b) {
             return b.find("shared_kit/elastic/count.cc,") != std::string::npos;
           });
  };
  const auto bodies = BodiesOnceThere(capture, all_there);
  ASSERT_FALSE(bodies.empty());
  EXPECT_EQ(bodies[0], "[E] deep failure");
  EXPECT_TRUE(all_there(bodies)) << "the raising frame, every recursion frame and Count's own";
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

// The reply never ends, so appending its body inside libcurl's write callback runs out of memory.
TEST(CountOutOfMemory, IsReportedWithTheFramesOfTheCallbackAndTheClientCountsOnAfterwards) {
  if (!testing_support::kAddressSpaceLimitWorks) {
    GTEST_SKIP() << "an address-space limit cannot work under this sanitizer";
  }
  using testing_support::ScriptedAnswer;
  std::atomic<int> posts{0};
  testing_support::ScriptedNode node([&](const testing_support::ScriptedRequest& request) {
    if (request.method == "HEAD") return ScriptedAnswer::Reply(200, "");
    return ++posts == 1 ? ScriptedAnswer::EndlessBody()
                        : ScriptedAnswer::Reply(200, R"({"count":42})");
  });
  // The frame lines need the debug information of the program, which is read once, on first use:
  // read now, so that the child does not have to find room for it.
  platform::stacktrace::CurrentExceptionFrames();
  const auto outcome = testing_support::RunInMemoryLimitedChild(
      64u << 20,
      [&]() -> std::string {
        Elastic es;
        es.S_esurl = node.Url();
        es.I_size = 1;
        es.timing = elastic_testing::FastTiming();
        es.timing.client.reply_timeout = 120s;  // memory runs out first, however busy the machine
        es.InitElasticSize();
        LogCapture capture;
        if (es.Count("bidding", std::any()) != 0) return "the endless reply was counted";
        // Frames inside libcurl show that they are those of the raise, inside its callback.
        const auto names = [](std::string_view part) {
          return [part](const std::string& line) { return line.find(part) != std::string::npos; };
        };
        const auto bodies = BodiesOnceThere(capture, [&](const std::vector<std::string>& lines) {
          return std::any_of(lines.begin(), lines.end(), names("http_exchange.cc,")) &&
                 std::any_of(lines.begin(), lines.end(), names("libcurl"));
        });
        std::string report;
        if (bodies.empty() || bodies[0] != "[E] std::bad_alloc") {
          report += "first line: " + (bodies.empty() ? std::string("none") : bodies[0]) + "\n";
        }
        if (std::none_of(bodies.begin(), bodies.end(),
                         names("platform/esclient/http_exchange.cc,")) ||
            std::none_of(bodies.begin(), bodies.end(), names("libcurl"))) {
          report += "no frame of the write callback inside libcurl\n";
        }
        capture.Clear();
        for (int i = 0; i < 2; ++i) {
          const std::int64_t count = es.Count("bidding", std::any());
          if (count != 42) report += "a later count answered " + std::to_string(count) + "\n";
        }
        for (const std::string& line : capture.Bodies()) {
          if (line.starts_with("统计出错") || line.starts_with("[E]")) {
            report += "logged: " + line + "\n";
          }
        }
        return report;
      },
      240s);
  EXPECT_TRUE(outcome.exited) << outcome.report;
  EXPECT_EQ(outcome.report, "");
  EXPECT_EQ(posts.load(), 3);
}

}  // namespace
