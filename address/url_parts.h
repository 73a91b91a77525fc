#pragma once

#include <memory>
#include <string>

namespace address {

// A URL taken apart by libcurl's URL parser; every operation answers empty text on failure.
class UrlParts {
 public:
  UrlParts();
  ~UrlParts();
  UrlParts(const UrlParts&) = delete;
  UrlParts& operator=(const UrlParts&) = delete;

  // Sets an absolute URL, or resolves a relative one against the URL already held.
  bool Set(const std::string& url);
  std::string Url() const;
  std::string Scheme() const;  // lower case
  std::string Host() const;
  std::string Port() const;  // empty when the URL names none
  bool HasUserInfo() const;
  bool HasPathBeyondRoot() const;
  // The URL without user information and fragment, as a Referer header carries it.
  std::string WithoutCredentialsAndFragment() const;

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace address
