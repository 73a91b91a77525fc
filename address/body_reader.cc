/*
 * Passes each transfer piece into the body, either directly or through a GzipBody, and records
 * whether a failed piece came from a stop or from damaged data.
 */
#include "address/body_reader.h"

#include <utility>

namespace address {

// keep_going_ is declared before gzip_, so it is already set when GzipBody gets its copy; the
// moved-from argument is never read again.
BodyReader::BodyReader(bool gzip_coded, KeepGoing keep_going)
    : keep_going_(std::move(keep_going)),
      gzip_(gzip_coded ? std::make_unique<GzipBody>(keep_going_) : nullptr) {}

bool BodyReader::Take(std::string_view piece) {
  if (!keep_going_()) {
    stopped_ = true;
    return false;
  }
  if (gzip_ == nullptr) {
    body_.Append(piece);
    return true;
  }
  if (gzip_->Feed(piece.data(), piece.size(), body_)) return true;
  if (gzip_->stopped()) {
    stopped_ = true;
  } else {
    error_ = gzip_->error();
  }
  return false;
}

bool BodyReader::Finish() {
  if (gzip_ == nullptr || gzip_->Finish()) return true;
  error_ = gzip_->error();
  return false;
}

}  // namespace address
