#include "address/single_request.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "address/gzip_body.h"

namespace address {
namespace {

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// "HTTP/1.1 301 Moved Permanently" or "HTTP/2 301" gives 301; anything else 0.
long ParseStatus(std::string_view status_line) {
  const std::size_t blank = status_line.find(' ');
  if (blank == std::string_view::npos || status_line.size() < blank + 4) return 0;
  long status = 0;
  for (std::size_t i = blank + 1; i < blank + 4; ++i) {
    const char digit = status_line[i];
    if (digit < '0' || digit > '9') return 0;
    status = status * 10 + (digit - '0');
  }
  return status;
}

// What the callbacks learn during one transfer.
struct Progress {
  long status = 0;
  bool final_headers = false;
  bool redirect = false;
  std::string location;
  std::string content_encoding;
  std::unique_ptr<GzipBody> gzip;  // set when the final answer's body is gzip-coded
  std::string body;
  std::string body_error;
};

// The first value of a header in the current block, kept when the line names it.
void KeepFirstValue(std::string_view line, std::string_view name, std::string& value) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || !value.empty()) return;
  if (EqualsIgnoringAsciiCase(line.substr(0, colon), name)) {
    value = std::string(TrimBlanks(line.substr(colon + 1)));
  }
}

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  Progress& progress = *static_cast<Progress*>(user);
  const size_t length = size * count;
  if (progress.final_headers) return length;  // trailers
  const std::string_view line(data, length);
  if (line.substr(0, 5) == "HTTP/") {
    // A new header block: an interim (1xx) answer may come before the final one.
    progress.status = ParseStatus(line);
    progress.location.clear();
    progress.content_encoding.clear();
    return length;
  }
  if (TrimBlanks(line).empty()) {
    if (progress.status < 200) return length;
    progress.final_headers = true;
    if (IsFollowedRedirect(progress.status) && !progress.location.empty()) {
      // Ends the transfer here: a followed redirect's body is never used.
      progress.redirect = true;
      return 0;
    }
    // The program asked for gzip; any other coding is passed on as it came.
    if (EqualsIgnoringAsciiCase(progress.content_encoding, "gzip")) {
      progress.gzip = std::make_unique<GzipBody>();
    }
    return length;
  }
  KeepFirstValue(line, "location", progress.location);
  KeepFirstValue(line, "content-encoding", progress.content_encoding);
  return length;
}

size_t OnBodyData(char* data, size_t size, size_t count, void* user) {
  Progress& progress = *static_cast<Progress*>(user);
  const size_t length = size * count;
  if (progress.gzip == nullptr) {
    progress.body.append(data, length);
  } else if (!progress.gzip->Feed(data, length, progress.body)) {
    progress.body_error = progress.gzip->error();
    return 0;
  }
  return length;
}

}  // namespace

bool IsFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct SingleRequester::State {
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  char error_text[CURL_ERROR_SIZE] = {};
};

SingleRequester::SingleRequester(const TransportSettings& settings) : state_(new State) {
  InitCurlOnce();
  CURL* curl = state_->curl = curl_easy_init();
  if (curl == nullptr) return;
  // The client's own headers: User-Agent and a gzip offer, which the body reader honours itself
  // (libcurl would take a gzip stream cut short for a whole one). libcurl's "Accept: */*" is
  // dropped.
  state_->headers = curl_slist_append(nullptr, "Accept:");
  if (state_->headers != nullptr) {
    curl_slist* with_encoding = curl_slist_append(state_->headers, "Accept-Encoding: gzip");
    if (with_encoding == nullptr) {
      curl_slist_free_all(state_->headers);
      state_->headers = nullptr;
    }
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, state_->headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, settings.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.ca_bundle.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, settings.ca_bundle.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  // Greeting offers method 0 alone; libcurl would add GSS-API by default.
  curl_easy_setopt(curl, CURLOPT_SOCKS5_AUTH, static_cast<unsigned long>(CURLAUTH_NONE));
  // An empty exception list keeps NO_PROXY from the environment out of the choice.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeaderLine);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBodyData);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, state_->error_text);
}

SingleRequester::~SingleRequester() {
  if (state_->curl != nullptr) curl_easy_cleanup(state_->curl);
  curl_slist_free_all(state_->headers);
  delete state_;
}

SingleReply SingleRequester::Send(const RequestPlan& plan) {
  SingleReply reply;
  CURL* curl = state_->curl;
  if (curl == nullptr || state_->headers == nullptr) {
    reply.error = "cannot create an HTTP transfer";
    return reply;
  }
  Progress progress;
  state_->error_text[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_URL, plan.url.c_str());
  // Set on every request: with a proxy named, libcurl never consults the proxy variables.
  curl_easy_setopt(curl, CURLOPT_PROXY, plan.proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_REFERER, plan.referer.empty() ? nullptr : plan.referer.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(plan.time_limit.count()));
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &progress);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &progress);

  const CURLcode code = curl_easy_perform(curl);
  reply.status = progress.status;
  if (code == CURLE_OK && progress.gzip != nullptr && !progress.gzip->Finish()) {
    progress.body_error = progress.gzip->error();
  }
  if (progress.redirect) {
    reply.outcome = SingleReply::Outcome::kRedirect;
    reply.location = std::move(progress.location);
  } else if (!progress.body_error.empty()) {
    reply.outcome = SingleReply::Outcome::kFailedInBody;
    reply.error = std::move(progress.body_error);
  } else if (code == CURLE_OK) {
    reply.outcome = SingleReply::Outcome::kComplete;
    reply.body = std::move(progress.body);
  } else {
    reply.outcome = progress.final_headers ? SingleReply::Outcome::kFailedInBody
                                           : SingleReply::Outcome::kFailedBeforeReply;
    reply.error = state_->error_text[0] != '\0' ? state_->error_text : curl_easy_strerror(code);
    reply.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  }
  // The callbacks' target ends with this call.
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  return reply;
}

}  // namespace address
