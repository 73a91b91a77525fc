// The process-wide set of idle libcurl easy handles. A request borrows one and gives it back;
// a handle keeps its live connections across uses, so kept-alive connections are reused by every
// client and thread of the process. libcurl's share interface is avoided on purpose: sharing its
// connection cache between threads is not safe in the libcurl releases we build against.
#pragma once

#include <curl/curl.h>

namespace esclient {

// A borrowed handle, reset to libcurl's defaults on return. Movable, not copyable.
class HandleLease {
 public:
  HandleLease();  // borrows, creating a handle when none is idle
  ~HandleLease();
  HandleLease(HandleLease&& other) noexcept;
  HandleLease& operator=(HandleLease&&) = delete;
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;

  CURL* get() const { return handle_; }  // null only when libcurl could not make a handle

  // Frees the handle instead of giving it back: a transfer that was stopped half-way leaves a
  // handle whose state nobody should inherit.
  void Discard();

 private:
  CURL* handle_;
};

}  // namespace esclient
