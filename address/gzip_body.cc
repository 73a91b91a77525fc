/*
 * Drives zlib inflate over gzip members as pieces arrive. Each step writes straight into the
 * BodyBlock's free room and then commits what it produced. in_member_ carries over between Feed
 * calls, so a member may span pieces, and Finish reports a body that was cut off inside one.
 */
#include "address/gzip_body.h"

#include <zlib.h>

namespace address {
namespace {

// Window bits 15 + 16: the gzip wrapper alone, no zlib or raw deflate data.
constexpr int kGzipWindowBits = 15 + 16;

}  // namespace

struct GzipBody::Stream {
  z_stream z{};
  bool ready = false;
};

GzipBody::GzipBody(KeepGoing keep_going)
    : stream_(std::make_unique<Stream>()), keep_going_(std::move(keep_going)) {
  // A failed set-up is kept in ready and reported by the first Feed; the destructor ends only a
  // stream that was set up.
  stream_->ready = inflateInit2(&stream_->z, kGzipWindowBits) == Z_OK;
}

GzipBody::~GzipBody() {
  if (stream_->ready) inflateEnd(&stream_->z);
}

bool GzipBody::Feed(const char* data, std::size_t size, BodyBlock& out) {
  if (!stream_->ready) {
    error_ = "gzip: cannot set up the decompressor";
    return false;
  }
  z_stream& z = stream_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z.avail_in = static_cast<uInt>(size);
  for (;;) {
    if (!in_member_) {
      if (z.avail_in == 0) return true;
      // Each member starts on a reset stream, which lets concatenated members be read one after
      // another.
      inflateReset(&z);
      in_member_ = true;
    }
    // An empty keep_going never stops unpacking.
    if (keep_going_ && !keep_going_()) {
      stopped_ = true;
      error_ = "gzip: unpacking stopped";
      return false;
    }
    z.next_out = reinterpret_cast<Bytef*>(out.Room(kStepSize));
    z.avail_out = kStepSize;
    const int status = inflate(&z, Z_NO_FLUSH);
    out.Commit(kStepSize - z.avail_out);
    if (status == Z_STREAM_END) {
      in_member_ = false;  // whatever input is left starts the next member
      continue;
    }
    if (status == Z_BUF_ERROR) return true;  // nothing more to do until more input comes
    if (status != Z_OK) {
      error_ = std::string("gzip: ") + (z.msg != nullptr ? z.msg : "invalid data");
      return false;
    }
    // When the output room is full, inflate may still hold more output, so the loop goes on;
    // otherwise all input has been used.
    if (z.avail_in == 0 && z.avail_out != 0) return true;
  }
}

bool GzipBody::Finish() {
  if (!in_member_) return true;
  error_ = "gzip: unexpected end of the compressed body";
  return false;
}

}  // namespace address
