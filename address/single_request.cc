#include "address/single_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>

#include "address/body_reader.h"
#include "address/curl_owners.h"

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

using Clock = std::chrono::steady_clock;

// What the callbacks learn during one transfer.
struct Progress {
  Clock::time_point deadline;
  long status = 0;
  bool final_headers = false;
  bool redirect = false;
  std::string location;
  std::string content_encoding;
  std::optional<BodyReader> body;  // set by the final answer's headers
  bool out_of_time = false;        // a callback saw the deadline pass and stopped the transfer
  std::exception_ptr thrown;       // what a callback threw; it stopped the transfer
};

// Runs one callback's work, so that nothing it throws goes through libcurl's frames: the
// exception is kept for after the transfer, which the answer stop_value ends.
template <typename Work>
size_t Guarded(Progress& progress, size_t stop_value, Work work) noexcept {
  try {
    return work();
  } catch (...) {
    progress.thrown = std::current_exception();
    return stop_value;
  }
}

// The first value of a header in the current block, kept when the line names it.
void KeepFirstValue(std::string_view line, std::string_view name, std::string& value) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || !value.empty()) return;
  if (EqualsIgnoringAsciiCase(line.substr(0, colon), name)) {
    value = std::string(TrimBlanks(line.substr(colon + 1)));
  }
}

// Header lines are never empty, so 0 always stops the transfer.
constexpr size_t kStopAtHeader = 0;
#ifdef CURL_WRITEFUNC_ERROR
constexpr size_t kStopInBody = CURL_WRITEFUNC_ERROR;
#else
constexpr size_t kStopInBody = 0;
#endif

// The limit covers the work on the body as well as its arrival.
void StartBody(Progress& progress, bool gzip_coded) {
  progress.body.emplace(gzip_coded,
                        [deadline = progress.deadline] { return Clock::now() < deadline; });
}

size_t TakeHeaderLine(Progress& progress, std::string_view line) {
  if (progress.final_headers) return line.size();  // trailers
  if (line.substr(0, 5) == "HTTP/") {
    // A new header block: an interim (1xx) answer may come before the final one.
    progress.status = ParseStatus(line);
    progress.location.clear();
    progress.content_encoding.clear();
    return line.size();
  }
  if (TrimBlanks(line).empty()) {
    if (progress.status < 200) return line.size();
    progress.final_headers = true;
    if (IsFollowedRedirect(progress.status) && !progress.location.empty()) {
      // Ends the transfer here: a followed redirect's body is never used.
      progress.redirect = true;
      return kStopAtHeader;
    }
    // The program asked for gzip; any other coding is passed on as it came.
    StartBody(progress, EqualsIgnoringAsciiCase(progress.content_encoding, "gzip"));
    return line.size();
  }
  KeepFirstValue(line, "location", progress.location);
  KeepFirstValue(line, "content-encoding", progress.content_encoding);
  return line.size();
}

size_t TakeBodyData(Progress& progress, const char* data, size_t length) {
  if (!progress.body.has_value()) StartBody(progress, false);
  if (progress.body->Take(std::string_view(data, length))) return length;
  progress.out_of_time = progress.body->stopped();
  return kStopInBody;
}

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  Progress& progress = *static_cast<Progress*>(user);
  return Guarded(progress, kStopAtHeader,
                 [&] { return TakeHeaderLine(progress, std::string_view(data, size * count)); });
}

size_t OnBodyData(char* data, size_t size, size_t count, void* user) {
  Progress& progress = *static_cast<Progress*>(user);
  return Guarded(progress, kStopInBody, [&] { return TakeBodyData(progress, data, size * count); });
}

// The description of what a callback threw.
std::string DescribeThrown(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

bool IsFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct SingleRequester::State {
  CurlEasy curl;
  CurlList headers;
  char error_text[CURL_ERROR_SIZE] = {};
};

SingleRequester::SingleRequester(const TransportSettings& settings)
    : state_(std::make_unique<State>()) {
  InitCurlOnce();
  state_->curl.reset(curl_easy_init());
  CURL* curl = state_->curl.get();
  if (curl == nullptr) return;
  // The client's own headers: User-Agent and a gzip offer, which the body reader honours itself
  // (libcurl would take a gzip stream cut short for a whole one). libcurl's "Accept: */*" is
  // dropped.
  state_->headers = AppendToList(AppendToList(nullptr, "Accept:"), "Accept-Encoding: gzip");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, state_->headers.get());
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

SingleRequester::~SingleRequester() = default;

SingleReply SingleRequester::Send(const RequestPlan& plan) {
  SingleReply reply;
  CURL* curl = state_->curl.get();
  if (curl == nullptr || state_->headers == nullptr) {
    reply.error = "cannot create an HTTP transfer";
    return reply;
  }
  Progress progress;
  progress.deadline = plan.deadline;
  const auto time_limit =
      std::chrono::ceil<std::chrono::milliseconds>(plan.deadline - Clock::now());
  state_->error_text[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_URL, plan.url.c_str());
  // Set on every request: with a proxy named, libcurl never consults the proxy variables.
  curl_easy_setopt(curl, CURLOPT_PROXY, plan.proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_REFERER, plan.referer.empty() ? nullptr : plan.referer.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(time_limit.count())));
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &progress);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &progress);

  const CURLcode code = curl_easy_perform(curl);
  // The callbacks' target ends with this call.
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);

  reply.status = progress.status;
  const SingleReply::Outcome failure = progress.final_headers
                                           ? SingleReply::Outcome::kFailedInBody
                                           : SingleReply::Outcome::kFailedBeforeReply;
  if (progress.body.has_value() &&
      (progress.thrown != nullptr || progress.out_of_time || code != CURLE_OK)) {
    // The body read so far is of no further use; give its memory back before anything else.
    progress.body->body().Release();
  }
  if (progress.thrown != nullptr) {
    reply.outcome = failure;
    reply.error = DescribeThrown(progress.thrown);
  } else if (progress.out_of_time) {
    reply.outcome = SingleReply::Outcome::kFailedInBody;
    reply.timed_out = true;
  } else if (progress.redirect) {
    reply.outcome = SingleReply::Outcome::kRedirect;
    reply.location = std::move(progress.location);
  } else if (progress.body.has_value() && !progress.body->error().empty()) {
    reply.outcome = SingleReply::Outcome::kFailedInBody;
    reply.error = progress.body->error();
  } else if (code != CURLE_OK) {
    reply.outcome = failure;
    reply.error = state_->error_text[0] != '\0' ? state_->error_text : curl_easy_strerror(code);
    reply.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  } else if (!progress.final_headers) {
    // The connection ended inside the headers: no answer arrived.
    reply.outcome = SingleReply::Outcome::kFailedBeforeReply;
    reply.error = "connection closed before the end of the reply headers";
  } else if (progress.body.has_value() && !progress.body->Finish()) {
    reply.outcome = SingleReply::Outcome::kFailedInBody;
    reply.error = progress.body->error();
  } else {
    reply.outcome = SingleReply::Outcome::kComplete;
    if (progress.body.has_value()) reply.body = std::move(progress.body->body());
  }
  return reply;
}

}  // namespace address
