/*
 * Wraps a libcurl URL handle to parse a URL and read its parts back as strings, an empty string
 * standing for a part that is absent or cannot be read. Set answers false when the handle could
 * not be made or libcurl rejects the URL; the getters read what the last successful Set stored.
 */
#include "address/url_parts.h"

#include <curl/curl.h>

#include "address/curl_owners.h"

namespace address {
namespace {

std::string GetPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  // Any failure, a part the URL lacks included, gives an empty string, so absent and empty look
  // alike to callers.
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return {};
  const CurlText owned(text);
  return owned == nullptr ? std::string() : std::string(owned.get());
}

}  // namespace

struct UrlParts::Handle {
  CurlUrl url{curl_url()};
};

UrlParts::UrlParts() : handle_(std::make_unique<Handle>()) {}

UrlParts::~UrlParts() = default;

bool UrlParts::Set(const std::string& url) {
  if (handle_->url == nullptr) return false;
  // Schemes beyond libcurl's own must parse too, so that they can be named when refused.
  constexpr unsigned kFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;
  return curl_url_set(handle_->url.get(), CURLUPART_URL, url.c_str(), kFlags) == CURLUE_OK;
}

std::string UrlParts::Url() const { return GetPart(handle_->url.get(), CURLUPART_URL); }

std::string UrlParts::Scheme() const { return GetPart(handle_->url.get(), CURLUPART_SCHEME); }

std::string UrlParts::Host() const { return GetPart(handle_->url.get(), CURLUPART_HOST); }

std::string UrlParts::Port() const { return GetPart(handle_->url.get(), CURLUPART_PORT); }

bool UrlParts::HasUserInfo() const {
  return !GetPart(handle_->url.get(), CURLUPART_USER).empty() ||
         !GetPart(handle_->url.get(), CURLUPART_PASSWORD).empty() ||
         !GetPart(handle_->url.get(), CURLUPART_OPTIONS).empty();
}

bool UrlParts::HasPathBeyondRoot() const {
  const std::string path = GetPart(handle_->url.get(), CURLUPART_PATH);
  return !(path.empty() || path == "/") || !GetPart(handle_->url.get(), CURLUPART_QUERY).empty() ||
         !GetPart(handle_->url.get(), CURLUPART_FRAGMENT).empty();
}

std::string UrlParts::WithoutCredentialsAndFragment() const {
  // Works on a duplicate so that this object's parsed URL stays unchanged; a failed copy gives an
  // empty string.
  const CurlUrl copy(curl_url_dup(handle_->url.get()));
  if (copy == nullptr) return {};
  curl_url_set(copy.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(copy.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(copy.get(), CURLUPART_OPTIONS, nullptr, 0);
  curl_url_set(copy.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return GetPart(copy.get(), CURLUPART_URL);
}

}  // namespace address
