#include "platform/esclient/http_exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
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
  bool headers_complete = false;  // the blank line after the headers of the last status line
  int requests_started = 0;
  bool second_request_refused = false;
  // An exception must not unwind through libcurl's C frames: a callback keeps it here, stops the
  // transfer, and it is raised again once libcurl has returned.
  std::exception_ptr raised;
};

// Older libcurl headers lack the named error value: there 0 stops the transfer, as any count other
// than the one handed in does, and a piece whose appending can fail is never empty.
#ifdef CURL_WRITEFUNC_ERROR
constexpr size_t kStopInBody = CURL_WRITEFUNC_ERROR;
#else
constexpr size_t kStopInBody = 0;
#endif

size_t OnBody(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  try {
    transfer->received.append(data, size * count);
    return size * count;
  } catch (...) {  // out of memory on an endless reply, for one
    transfer->raised = std::current_exception();
    return kStopInBody;
  }
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {  // an interim 1xx reply may come first: each starts afresh
    transfer->status_line_seen = true;
    transfer->headers_complete = false;
  } else if (line == "\r\n" || line == "\n") {
    transfer->headers_complete = true;
  }
  return size * count;
}

size_t OnUpload(char* buffer, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = std::min(size * count, transfer->upload.size() - transfer->uploaded);
  std::memcpy(buffer, transfer->upload.data() + transfer->uploaded, n);
  transfer->uploaded += n;
  return n;
}

// libcurl may ask to rewind the body before it finds out that it must not send it again.
int OnSeek(void* user, curl_off_t offset, int origin) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 ||
      static_cast<curl_off_t>(transfer->upload.size()) < offset) {
    return CURL_SEEKFUNC_FAIL;
  }
  transfer->uploaded = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Called once a connection is ready, right before the request goes out on it. When a kept-alive
// connection closes before any reply, libcurl sends the request once more by itself on a fresh
// connection. For a POST the client's own retry rule alone decides about a second sending, so
// the exchange puts it on the wire at most once. Several addresses of one name may be tried
// before that, since this runs only on a connection that was made.
int OnPostReady(void* user, char*, char*, int, int) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  if (++transfer->requests_started == 1) return CURL_PREREQFUNC_OK;
  transfer->second_request_refused = true;
  return CURL_PREREQFUNC_ABORT;
}

// The one owner of a header list.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list_); }

  void Add(const char* line) {
    curl_slist* longer = curl_slist_append(list_, line);
    if (longer == nullptr) throw std::bad_alloc();  // the list as it was stays ours
    list_ = longer;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

HttpFailure FailureOf(CURLcode code, const Transfer& transfer, std::string what,
                      const char* error_text) {
  HttpFailure failure;
  if (transfer.second_request_refused) {
    failure.message = std::move(what) + "the kept-alive connection closed before any reply";
    return failure;
  }
  failure.message =
      std::move(what) + (error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
  if (code == CURLE_OPERATION_TIMEDOUT) {
    failure.stage = HttpFailure::Stage::kTimedOut;
  } else if (transfer.status_line_seen) {
    failure.stage = HttpFailure::Stage::kDuringReply;
  }
  return failure;
}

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
    // A health check may go out again on a fresh connection when a kept-alive one was closed
    // under it: asking twice changes nothing on the node, and a check must not fail for that.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, OnPostReady);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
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
  if (transfer.raised) {
    lease.Discard();
    std::rethrow_exception(transfer.raised);
  }
  if (code != CURLE_OK) return FailureOf(code, transfer, what, error_text);
  if (!transfer.headers_complete) {
    // libcurl takes a connection closed inside the headers for the end of a reply without body.
    return HttpFailure{transfer.status_line_seen ? HttpFailure::Stage::kDuringReply
                                                 : HttpFailure::Stage::kBeforeReply,
                       what + "the connection closed inside the reply's headers"};
  }
  HttpReply reply;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(transfer.received);
  return reply;
}

}  // namespace esclient
