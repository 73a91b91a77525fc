#include "platform/esclient/http_pool.h"

#include <mutex>
#include <vector>

namespace esclient {
namespace {

class IdleHandles {
 public:
  CURL* Take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURL* handle = idle_.back();  // the most recently used one has the warmest connections
        idle_.pop_back();
        return handle;
      }
    }
    return curl_easy_init();
  }

  void GiveBack(CURL* handle) {
    curl_easy_reset(handle);  // keeps the handle's live connections
    std::lock_guard lock(mutex_);
    idle_.push_back(handle);
  }

 private:
  std::mutex mutex_;
  std::vector<CURL*> idle_;
};

// Never destroyed: detached health-check threads may still borrow handles while the process ends.
IdleHandles& Handles() {
  static IdleHandles* const handles = [] {
    curl_global_init(CURL_GLOBAL_ALL);
    return new IdleHandles;
  }();
  return *handles;
}

}  // namespace

HandleLease::HandleLease() : handle_(Handles().Take()) {}

HandleLease::~HandleLease() {
  if (handle_ != nullptr) Handles().GiveBack(handle_);
}

void HandleLease::Discard() {
  curl_easy_cleanup(handle_);
  handle_ = nullptr;
}

HandleLease::HandleLease(HandleLease&& other) noexcept : handle_(other.handle_) {
  other.handle_ = nullptr;
}

}  // namespace esclient
