// A stand-in search node as a program, for demos and end-to-end runs of the tools:
//   stand_in_search_node --port P [--user U] [--index NAME=COUNT ...] [--count-status CODE]
//                        [--head-delay MS] [--request-log FILE]
// The account's password comes from the environment variable STAND_IN_NODE_PASSWORD. Prints
// "listening 127.0.0.1:P" once ready and runs until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/stand_in_node.h"

namespace {

int Usage() {
  std::cerr << "usage: stand_in_search_node --port P [--user U] [--index NAME=COUNT ...] "
               "[--count-status CODE] [--head-delay MS] [--request-log FILE]\n"
               "  the password of --user comes from STAND_IN_NODE_PASSWORD\n";
  return 2;
}

std::string AuthUser(const testing_support::RecordedRequest& request) {
  return request.BasicUser().value_or("-");
}

std::string CountBody(std::int64_t count) {
  return R"({"count":)" + std::to_string(count) +
         R"(,"_shards":{"total":1,"successful":1,"skipped":0,"failed":0}})";
}

// Every count request answered with `status`: the configured count for a 2xx status, else an
// error object.
testing_support::CannedReply ForcedStatusReply(
    int status, const std::vector<std::pair<std::string, std::int64_t>>& indexes,
    const testing_support::RecordedRequest& request) {
  if (status < 200 || status > 299) {
    return {status, R"({"error":{"type":"stand_in_exception","reason":"configured status )" +
                        std::to_string(status) + R"("},"status":)" + std::to_string(status) + "}"};
  }
  for (const auto& [name, count] : indexes) {
    if (request.target == "/" + name + "/_count") return {status, CountBody(count)};
  }
  return {status, CountBody(0)};
}

}  // namespace

int main(int argc, char** argv) {
  int port = -1;
  std::optional<std::string> user;
  std::vector<std::pair<std::string, std::int64_t>> indexes;
  std::optional<int> count_status;
  std::chrono::milliseconds head_delay{0};
  std::string log_path;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string option = argv[i];
      if (i + 1 >= argc) return Usage();
      const std::string value = argv[++i];
      if (option == "--port") {
        port = std::stoi(value);
      } else if (option == "--user") {
        user = value;
      } else if (option == "--index") {
        const size_t equals = value.rfind('=');
        if (equals == std::string::npos) return Usage();
        indexes.emplace_back(value.substr(0, equals), std::stoll(value.substr(equals + 1)));
      } else if (option == "--count-status") {
        count_status = std::stoi(value);
      } else if (option == "--head-delay") {
        head_delay = std::chrono::milliseconds(std::stoi(value));
      } else if (option == "--request-log") {
        log_path = value;
      } else {
        return Usage();
      }
    }
  } catch (const std::exception&) {
    return Usage();
  }
  if (port < 0 || port > 65535) return Usage();

  // Signals are taken by sigwait below, so every thread started from here on blocks them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::optional<testing_support::StandInNode::Account> account;
  if (user) {
    const char* password = std::getenv("STAND_IN_NODE_PASSWORD");
    account = testing_support::StandInNode::Account{*user, password ? password : ""};
  }
  std::ofstream log;
  if (!log_path.empty()) {
    log.open(log_path);
    if (!log) {
      std::cerr << "stand_in_search_node: cannot open " << log_path << "\n";
      return 1;
    }
  }

  try {
    testing_support::StandInNode node(port, account, std::chrono::seconds(5));
    node.SetRecording(false);  // the log below is the record; memory must not grow
    for (const auto& [name, count] : indexes) node.SetIndex(name, count);
    node.SetHeadDelay(head_delay);
    std::mutex log_mutex;
    node.SetRequestObserver([&](const testing_support::RecordedRequest& request) {
      if (!log.is_open()) return;
      std::lock_guard lock(log_mutex);
      log << request.method << ' ' << request.target << " auth=" << AuthUser(request)
          << " body=" << request.body.size() << std::endl;
    });
    if (count_status) {
      node.SetCountHook([status = *count_status, indexes](const auto& request) {
        return ForcedStatusReply(status, indexes, request);
      });
    }
    std::cout << "listening 127.0.0.1:" << node.Port() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& error) {
    std::cerr << "stand_in_search_node: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
