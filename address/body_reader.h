#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "address/body_block.h"
#include "address/gzip_body.h"

namespace address {

// Takes a reply body as the transfer hands it over, piece by piece, into one BodyBlock,
// unpacking a gzip-coded body on the way.
//
// keep_going is asked before every piece, and before every unpacking step of at most
// GzipBody::kStepSize bytes; a piece is as long as the transfer makes it (libcurl hands over at
// most CURL_MAX_WRITE_SIZE bytes at once). Once it answers false nothing more is taken, so that
// no more than one bounded step of work follows the end of the time allowed.
class BodyReader {
 public:
  using KeepGoing = std::function<bool()>;

  BodyReader(bool gzip_coded, KeepGoing keep_going);
  BodyReader(const BodyReader&) = delete;
  BodyReader& operator=(const BodyReader&) = delete;

  // False when the read must end: stopped() after keep_going said so, or damaged gzip data with
  // error() set. Throws std::bad_alloc when the body cannot grow.
  bool Take(std::string_view piece);
  // False, with error() set, when a gzip-coded body ended inside a member.
  bool Finish();

  bool stopped() const { return stopped_; }
  const std::string& error() const { return error_; }
  BodyBlock& body() { return body_; }

 private:
  KeepGoing keep_going_;
  std::unique_ptr<GzipBody> gzip_;  // set for a gzip-coded body
  BodyBlock body_;
  bool stopped_ = false;
  std::string error_;
};

}  // namespace address
