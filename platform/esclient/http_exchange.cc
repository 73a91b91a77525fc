#include "platform/esclient/http_exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/esclient/http_pool.h"
#include "platform/esclient/user_agent.h"

namespace esclient {
namespace {

struct Transfer {
  std::string_view upload;
  size_t uploaded = 0;
  std::string received;
  bool status_line_seen = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->received.append(data, size * count);
  return size * count;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  if (std::string_view(data, size * count).starts_with("HTTP/")) {
    static_cast<Transfer*>(user)->status_line_seen = true;
  }
  return size * count;
}

size_t OnUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = std::min(size * count, transfer->upload.size() - transfer->uploaded);
  std::memcpy(buffer, transfer->upload.data() + transfer->uploaded, n);
  transfer->uploaded += n;
  return n;
}

// libcurl rewinds the body when it sends it again over a fresh connection after a kept-alive
// one turned out to be closed.
int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* transfer = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 ||
      static_cast<curl_off_t>(transfer->upload.size()) < offset) {
    return CURL_SEEKFUNC_FAIL;
  }
  transfer->uploaded = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

class HeaderList {
 public:
  void Add(const char* line) { list_ = curl_slist_append(list_, line); }
  curl_slist* get() const { return list_; }
  ~HeaderList() { curl_slist_free_all(list_); }

 private:
  curl_slist* list_ = nullptr;
};

}  // namespace

std::variant<HttpReply, HttpFailure> Exchange(const HttpRequest& request) {
  const bool head = request.method == HttpRequest::Method::kHead;
  const std::string what = std::string(head ? "HEAD " : "POST ") + request.url + ": ";
  HandleLease lease;
  CURL* curl = lease.get();
  if (curl == nullptr) {
    return HttpFailure{HttpFailure::Stage::kBeforeReply, what + "cannot make an HTTP handle"};
  }

  Transfer transfer;
  char error_text[CURL_ERROR_SIZE] = {};
  HeaderList headers;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Search traffic goes straight to the nodes: http_proxy and its kin must not redirect it.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, UserAgent().c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  if (request.credentials != nullptr && request.credentials->has_value()) {
    const Credentials& credentials = **request.credentials;
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERNAME, credentials.username.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, credentials.password.c_str());
  }

  if (head) {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
    headers.Add("Accept: application/json");
    headers.Add("Content-Type: application/json");
    if (request.body) {
      transfer.upload = *request.body;
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnUpload);
      curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
      curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, OnSeek);
      curl_easy_setopt(curl, CURLOPT_SEEKDATA, &transfer);
      headers.Add("Transfer-Encoding: chunked");
      headers.Add("Expect:");
    } else {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  }

  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    HttpFailure failure;
    failure.message = what + (error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
    if (code == CURLE_OPERATION_TIMEDOUT) {
      failure.stage = HttpFailure::Stage::kTimedOut;
    } else if (transfer.status_line_seen) {
      failure.stage = HttpFailure::Stage::kDuringReply;
    }
    return failure;
  }
  HttpReply reply;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(transfer.received);
  return reply;
}

}  // namespace esclient
