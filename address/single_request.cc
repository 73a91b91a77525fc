#include "address/single_request.h"

#include <curl/curl.h>

#include <mutex>
#include <string_view>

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
  std::string body;
};

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  Progress& progress = *static_cast<Progress*>(user);
  const size_t length = size * count;
  if (progress.final_headers) return length;  // trailers
  const std::string_view line(data, length);
  if (line.substr(0, 5) == "HTTP/") {
    // A new header block: an interim (1xx) answer may come before the final one.
    progress.status = ParseStatus(line);
    progress.location.clear();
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
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos && progress.location.empty() &&
      EqualsIgnoringAsciiCase(line.substr(0, colon), "location")) {
    progress.location = std::string(TrimBlanks(line.substr(colon + 1)));
  }
  return length;
}

size_t OnBodyData(char* data, size_t size, size_t count, void* user) {
  static_cast<Progress*>(user)->body.append(data, size * count);
  return size * count;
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
  // libcurl's default "Accept: */*" is dropped: the request carries no header of the program's
  // own, only the client's User-Agent and Accept-Encoding.
  state_->headers = curl_slist_append(nullptr, "Accept:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, state_->headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, settings.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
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
  if (progress.redirect) {
    reply.outcome = SingleReply::Outcome::kRedirect;
    reply.location = std::move(progress.location);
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
