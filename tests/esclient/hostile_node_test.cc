// Nodes that break the exchange in ways a well-behaved server never does: a kept-alive connection
// closed without a reply, a reply cut inside its headers, a reply that never ends.
#include <gtest/gtest.h>

#include <atomic>
#include <new>

#include "platform/esclient/client.h"
#include "tests/esclient/test_helpers.h"
#include "tests/support/memory_limited_child.h"
#include "tests/support/scripted_node.h"

namespace esclient {
namespace {

using namespace std::chrono_literals;
using esclient_testing::ConfigFor;
using testing_support::ScriptedAnswer;
using testing_support::ScriptedNode;
using testing_support::ScriptedRequest;

constexpr char kCountReply[] = R"({"count":42})";

// Passes every health check; count requests are answered by `on_count`.
ScriptedNode::Script HealthyHeadsAnd(
    std::function<ScriptedAnswer(const ScriptedRequest&)> on_count) {
  return [on_count = std::move(on_count)](const ScriptedRequest& request) {
    if (request.method == "HEAD") return ScriptedAnswer::Reply(200, "");
    return on_count(request);
  };
}

std::shared_ptr<Client> CreateFor(const ScriptedNode& node) {
  auto created = Client::Create(ConfigFor({node.Url()}));
  EXPECT_TRUE(created.client) << (created.error ? created.error->message : "");
  return std::move(created.client);
}

// The count failed in the HTTP layer, not by time: answer 0 and an error naming the request.
void ExpectFailureOfTheExchange(const CountResult& result, const ScriptedNode& node) {
  EXPECT_EQ(result.count, 0);
  ASSERT_TRUE(result.error);
  EXPECT_FALSE(result.error->temporary);
  EXPECT_TRUE(result.error->message.starts_with("POST " + node.Url())) << result.error->message;
}

TEST(HostileNode, AKeptAliveConnectionClosedWithoutReplyGetsTheRequestTwice) {
  ScriptedNode node(
      HealthyHeadsAnd([](const ScriptedRequest&) { return ScriptedAnswer::CloseWithoutReply(); }));
  const auto client = CreateFor(node);
  ASSERT_TRUE(client);

  const auto result = client->Count("bidding", nullptr);
  ASSERT_NO_FATAL_FAILURE(ExpectFailureOfTheExchange(result, node));

  const auto posts = node.RequestsWithMethod("POST");
  ASSERT_EQ(posts.size(), 2u) << "no resend below the client's own retry";
  const auto heads = node.RequestsWithMethod("HEAD");
  ASSERT_FALSE(heads.empty());
  EXPECT_EQ(posts[0].connection, heads.back().connection) << "the first went on a kept-alive one";
  // Each arrival is taken before the node closes, and the client waits after the close.
  EXPECT_GE(posts[1].arrival - posts[0].arrival, 100ms);
  EXPECT_LT(posts[1].arrival - posts[0].arrival, 10s);
  client->Stop();
}

TEST(HostileNode, ANodeThatClosesOnceThenAnswersIsCountedOnTheSecondSending) {
  std::atomic<int> posts{0};
  ScriptedNode node(HealthyHeadsAnd([&](const ScriptedRequest&) {
    return ++posts == 1 ? ScriptedAnswer::CloseWithoutReply()
                        : ScriptedAnswer::Reply(200, kCountReply);
  }));
  const auto client = CreateFor(node);
  ASSERT_TRUE(client);
  const auto result = client->Count("bidding", nullptr);
  EXPECT_EQ(result.count, 42);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(node.RequestsWithMethod("POST").size(), 2u);
  client->Stop();
}

// A health check is asked again on a fresh connection when the kept-alive one closes under it:
// asking twice changes nothing on the node, and the check does not fail for it.
TEST(HostileNode, AHealthCheckOnAKeptAliveConnectionThatClosesIsAskedAgain) {
  std::atomic<int> heads{0};
  ScriptedNode node([&](const ScriptedRequest& request) {
    if (request.method == "HEAD" && ++heads == 2) return ScriptedAnswer::CloseWithoutReply();
    return ScriptedAnswer::Reply(200, request.method == "HEAD" ? "" : kCountReply);
  });
  // The first check passes; the second, made once only, meets the closed connection.
  const auto created = Client::Create(ConfigFor({node.Url()}));
  ASSERT_TRUE(created.client) << created.error->message;
  const auto requests = node.RequestsWithMethod("HEAD");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].connection, requests[0].connection);
  EXPECT_NE(requests[2].connection, requests[1].connection);
  created.client->Stop();
}

struct CutCase {
  std::string name;
  std::string sent;  // all the node sends before it closes
  friend void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }
};

class CutHeadersTest : public testing::TestWithParam<CutCase> {};

TEST_P(CutHeadersTest, IsAFailureOfTheHttpLayerAndIsNotSentAgain) {
  ScriptedNode node(HealthyHeadsAnd(
      [](const ScriptedRequest&) { return ScriptedAnswer::Bytes(GetParam().sent, true); }));
  const auto client = CreateFor(node);
  ASSERT_TRUE(client);
  const auto result = client->Count("bidding", nullptr);
  ASSERT_NO_FATAL_FAILURE(ExpectFailureOfTheExchange(result, node));
  EXPECT_EQ(result.error->message.find("count reply"), std::string::npos)
      << "not read as a reply: " << result.error->message;
  EXPECT_EQ(node.RequestsWithMethod("POST").size(), 1u) << "a reply had begun";
  client->Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CutHeadersTest,
    testing::Values(
        CutCase{"AfterTheStatusLine", "HTTP/1.1 200 OK\r\n"},
        CutCase{"InsideAHeader", "HTTP/1.1 200 OK\r\nContent-Ty"},
        CutCase{"BeforeTheBlankLine", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"},
        CutCase{"BeforeTheBlankLineWithALength", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n"}),
    [](const auto& info) { return info.param.name; });

// The body of an endless reply grows until memory runs out inside libcurl's write callback.
TEST(HostileNode, RunningOutOfMemoryOnAnEndlessReplyLeavesTheClientUsable) {
  if (!testing_support::kAddressSpaceLimitWorks) {
    GTEST_SKIP() << "an address-space limit cannot work under this sanitizer";
  }
  std::atomic<int> posts{0};
  ScriptedNode node(HealthyHeadsAnd([&](const ScriptedRequest&) {
    return ++posts == 1 ? ScriptedAnswer::EndlessBody() : ScriptedAnswer::Reply(200, kCountReply);
  }));
  const auto outcome = testing_support::RunInMemoryLimitedChild(
      64u << 20,
      [&]() -> std::string {
        auto config = ConfigFor({node.Url()});
        config.timing.reply_timeout = 120s;  // memory runs out first, however busy the machine
        auto created = Client::Create(config);
        if (!created.client) return "no client";
        try {
          const auto result = created.client->Count("bidding", nullptr);
          return "the endless reply did not run out of memory: " +
                 (result.error ? result.error->message : std::to_string(result.count));
        } catch (const std::bad_alloc&) {
        }
        for (int i = 0; i < 2; ++i) {
          const auto result = created.client->Count("bidding", nullptr);
          if (result.error) return "later count failed: " + result.error->message;
          if (result.count != 42) return "later count answered " + std::to_string(result.count);
        }
        return "";
      },
      240s);
  EXPECT_TRUE(outcome.exited) << outcome.report;
  EXPECT_EQ(outcome.report, "");
  EXPECT_EQ(node.RequestsWithMethod("POST").size(), 3u);
}

}  // namespace
}  // namespace esclient
