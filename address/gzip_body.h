#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "address/body_block.h"

namespace address {

// Unpacks a gzip-coded body (RFC 1952) piece by piece as it arrives. Members may follow one
// another; anything else after a member, a damaged member or one cut short is an error.
//
// A small piece can unpack to a thousand times its size, so unpacking goes in steps of at most
// kStepSize bytes of output, each written straight into the body, and keep_going is asked before
// each step: once it answers false, Feed stops and fails with stopped() set.
class GzipBody {
 public:
  using KeepGoing = std::function<bool()>;
  static constexpr std::size_t kStepSize = 16384;

  explicit GzipBody(KeepGoing keep_going = {});
  ~GzipBody();
  GzipBody(const GzipBody&) = delete;
  GzipBody& operator=(const GzipBody&) = delete;

  // Appends what data unpacks to; false on damaged data or when stopped. Throws std::bad_alloc
  // when out cannot grow.
  bool Feed(const char* data, std::size_t size, BodyBlock& out);
  // False when the body ended inside a member.
  bool Finish();
  const std::string& error() const { return error_; }
  bool stopped() const { return stopped_; }

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  KeepGoing keep_going_;
  bool in_member_ = false;
  bool stopped_ = false;
  std::string error_;
};

}  // namespace address
