#include "tests/address/http_test_server.h"

#include <openssl/ssl.h>

#include <stdexcept>

namespace address_testing {

// Gives the first value stored under the name, or an empty string when there is none, so a missing
// header and an empty one look the same here; Has tells them apart.
std::string SeenRequest::Header(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

std::unique_ptr<HttpTestServer> HttpTestServer::Tls(const TestPki& pki) {
  auto server =
      std::make_unique<httplib::SSLServer>(pki.server_cert.c_str(), pki.server_key.c_str());
  if (!server->is_valid()) throw std::runtime_error("TLS test server: bad certificate");
  // The context is taken before the server is moved into the wrapper. The callbacks get the
  // wrapper's address, which stays fixed because the wrapper lives on the heap and cannot be
  // copied.
  SSL_CTX* context = server->ssl_context();
  std::unique_ptr<HttpTestServer> wrapper(new HttpTestServer(std::move(server)));
  wrapper->WatchTls(context);
  return wrapper;
}

std::unique_ptr<HttpTestServer> HttpTestServer::Plain() {
  return std::unique_ptr<HttpTestServer>(new HttpTestServer(std::make_unique<httplib::Server>()));
}

HttpTestServer::HttpTestServer(std::unique_ptr<httplib::Server> server)
    : server_(std::move(server)) {
  server_->set_keep_alive_timeout(1);
  // Returning Unhandled lets routing go on to the registered handlers, so every request is logged,
  // including ones no route matches. The hook runs on server worker threads, hence the lock.
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back({request.method, request.target, request.headers});
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

HttpTestServer::~HttpTestServer() { Stop(); }

void HttpTestServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is set under the lock before notifying, so a handler in Pause either sees it or is
    // woken, and then returns before the join below waits on it.
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void HttpTestServer::Start() {
  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("test server cannot listen");
  port_ = static_cast<std::uint16_t>(port);
  // listen_after_bind blocks on this thread; the poll below returns only once the server is
  // running, so a client may connect as soon as Start returns.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::vector<SeenRequest> HttpTestServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> HttpTestServer::server_names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return server_names_;
}

std::vector<std::vector<std::string>> HttpTestServer::alpn_offers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return alpn_offers_;
}

bool HttpTestServer::Pause(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for with a predicate returns the predicate's value, so a stop gives false and a full wait
  // gives true.
  return !stopping_changed_.wait_for(lock, duration, [this] { return stopping_; });
}

void HttpTestServer::WatchTls(SSL_CTX* context) {
  SSL_CTX_set_tlsext_servername_callback(context, OnServerName);
  SSL_CTX_set_tlsext_servername_arg(context, this);
  SSL_CTX_set_alpn_select_cb(context, OnAlpn, this);
}

int HttpTestServer::OnServerName(SSL* ssl, int*, void* self) {
  // Null when the client sent no server name; it is logged as an empty string.
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  auto* server = static_cast<HttpTestServer*>(self);
  std::lock_guard<std::mutex> lock(server->mutex_);
  server->server_names_.push_back(name == nullptr ? "" : name);
  return SSL_TLSEXT_ERR_OK;
}

int HttpTestServer::OnAlpn(SSL*, const unsigned char** out, unsigned char* out_length,
                           const unsigned char* in, unsigned in_length, void* self) {
  std::vector<std::string> offered;
  // The list is length-prefixed entries: "\x02h2\x08http/1.1" with length 12 yields "h2" then
  // "http/1.1". An entry whose length runs past the end stops the loop.
  for (unsigned i = 0; i < in_length && i + 1 + in[i] <= in_length; i += 1 + in[i]) {
    offered.emplace_back(reinterpret_cast<const char*>(in + i + 1), in[i]);
  }
  auto* server = static_cast<HttpTestServer*>(self);
  {
    std::lock_guard<std::mutex> lock(server->mutex_);
    server->alpn_offers_.push_back(offered);
  }
  // This server speaks HTTP/1.1 only.
  static const unsigned char kHttp11[] = "\x08http/1.1";
  unsigned char* selected = nullptr;
  // When the client offers nothing in common, NOACK lets the handshake go on without a chosen
  // protocol. Static storage keeps the selection valid after the callback returns.
  if (SSL_select_next_proto(&selected, out_length, kHttp11, sizeof kHttp11 - 1, in, in_length) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace address_testing
