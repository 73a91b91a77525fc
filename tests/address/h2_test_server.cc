#include "tests/address/h2_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"

extern char** environ;

namespace address_testing {
namespace {

using testing_support::Loopback;

constexpr char kNghttpd[] = "/usr/sbin/nghttpd";

// A port that was free a moment ago; nghttpd cannot report an ephemeral port of its own.
std::uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool Accepts(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(port);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

bool H2TestServer::Available() { return access(kNghttpd, X_OK) == 0; }

H2TestServer::H2TestServer(const TestPki& pki, const std::map<std::string, std::string>& files) {
  for (const auto& [path, content] : files) {
    std::ofstream(root_.File(path), std::ios::binary) << content;
  }
  // Another process may take the port between the probe and nghttpd's bind: try again then.
  for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) Launch(pki);
}

void H2TestServer::Launch(const TestPki& pki) {
  port_ = FreePort();
  const std::string port = std::to_string(port_);
  std::vector<std::string> arguments = {kNghttpd,     "-a", "127.0.0.1",    "-d",
                                        root_.path(), port, pki.server_key, pki.server_cert};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, kNghttpd, &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);

  // Only a bound: on a busy machine the server may take seconds to listen.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pid_ > 0 && !Accepts(port_)) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;  // it ended by itself, such as when the port was taken meanwhile
      return;
    }
    if (std::chrono::steady_clock::now() > give_up) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

H2TestServer::~H2TestServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace address_testing
