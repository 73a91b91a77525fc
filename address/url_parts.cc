#include "address/url_parts.h"

#include <curl/curl.h>

namespace address {
namespace {

std::string TakeText(char* text) {
  std::string copy = text == nullptr ? std::string() : std::string(text);
  curl_free(text);
  return copy;
}

std::string GetPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return {};
  return TakeText(text);
}

}  // namespace

struct UrlParts::Handle {
  CURLU* url = curl_url();
};

UrlParts::UrlParts() : handle_(new Handle) {}

UrlParts::~UrlParts() {
  curl_url_cleanup(handle_->url);
  delete handle_;
}

bool UrlParts::Set(const std::string& url) {
  if (handle_->url == nullptr) return false;
  // Schemes beyond libcurl's own must parse too, so that they can be named when refused.
  constexpr unsigned kFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;
  return curl_url_set(handle_->url, CURLUPART_URL, url.c_str(), kFlags) == CURLUE_OK;
}

std::string UrlParts::Url() const { return GetPart(handle_->url, CURLUPART_URL); }

std::string UrlParts::Scheme() const { return GetPart(handle_->url, CURLUPART_SCHEME); }

std::string UrlParts::Host() const { return GetPart(handle_->url, CURLUPART_HOST); }

std::string UrlParts::Port() const { return GetPart(handle_->url, CURLUPART_PORT); }

bool UrlParts::HasUserInfo() const {
  return !GetPart(handle_->url, CURLUPART_USER).empty() ||
         !GetPart(handle_->url, CURLUPART_PASSWORD).empty() ||
         !GetPart(handle_->url, CURLUPART_OPTIONS).empty();
}

bool UrlParts::HasPathBeyondRoot() const {
  const std::string path = GetPart(handle_->url, CURLUPART_PATH);
  return !(path.empty() || path == "/") || !GetPart(handle_->url, CURLUPART_QUERY).empty() ||
         !GetPart(handle_->url, CURLUPART_FRAGMENT).empty();
}

std::string UrlParts::WithoutCredentialsAndFragment() const {
  CURLU* copy = curl_url_dup(handle_->url);
  if (copy == nullptr) return {};
  curl_url_set(copy, CURLUPART_USER, nullptr, 0);
  curl_url_set(copy, CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(copy, CURLUPART_OPTIONS, nullptr, 0);
  curl_url_set(copy, CURLUPART_FRAGMENT, nullptr, 0);
  std::string text = GetPart(copy, CURLUPART_URL);
  curl_url_cleanup(copy);
  return text;
}

}  // namespace address
