#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace address {

// Unpacks a gzip-coded body (RFC 1952) piece by piece as it arrives. Members may follow one
// another; anything else after a member, a damaged member or one cut short is an error.
class GzipBody {
 public:
  GzipBody();
  ~GzipBody();
  GzipBody(const GzipBody&) = delete;
  GzipBody& operator=(const GzipBody&) = delete;

  // Appends what data unpacks to; false on damaged data.
  bool Feed(const char* data, std::size_t size, std::string& out);
  // False when the body ended inside a member.
  bool Finish();
  const std::string& error() const { return error_; }

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  bool in_member_ = false;
  std::string error_;
};

}  // namespace address
