#include "tests/address/raw_tls_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

namespace address_testing {
namespace {

// Bounds every read and write, so that a client that goes quiet cannot hold the server.
constexpr int kSocketTimeoutSeconds = 10;

}  // namespace

RawTlsServer::RawTlsServer(const TestPki& pki, std::string reply, bool clean_close)
    : reply_(std::move(reply)), clean_close_(clean_close), listener_(0, 16) {
  context_ = SSL_CTX_new(TLS_server_method());
  if (context_ == nullptr ||
      SSL_CTX_use_certificate_chain_file(context_, pki.server_cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context_, pki.server_key.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(context_);
    throw std::runtime_error("raw TLS server: bad certificate");
  }
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    SSL_CTX_free(context_);
    throw std::runtime_error("raw TLS server: pipe failed");
  }
  thread_ = std::thread([this] { AcceptLoop(); });
}

RawTlsServer::~RawTlsServer() {
  const char stop = 's';
  (void)!write(wake_[1], &stop, 1);
  thread_.join();
  close(wake_[0]);
  close(wake_[1]);
  SSL_CTX_free(context_);
}

void RawTlsServer::AcceptLoop() {
  for (;;) {
    const int client = listener_.AcceptUnlessWoken(wake_[0]);
    if (client < 0) return;
    const timeval timeout{kSocketTimeoutSeconds, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    Serve(client);
    close(client);
  }
}

void RawTlsServer::Serve(int client) {
  SSL* ssl = SSL_new(context_);
  if (ssl == nullptr) return;
  SSL_set_fd(ssl, client);
  if (SSL_accept(ssl) == 1) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int got = SSL_read(ssl, buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    if (request.find("\r\n\r\n") != std::string::npos) {
      ++requests_;
      if (reply_.empty() || SSL_write(ssl, reply_.data(), static_cast<int>(reply_.size())) > 0) {
        if (clean_close_) SSL_shutdown(ssl);
      }
    }
  }
  SSL_free(ssl);  // sends nothing more: without SSL_shutdown the peer sees the socket drop
}

}  // namespace address_testing
