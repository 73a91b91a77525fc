#include "platform/esclient/background_thread.h"

#include <pthread.h>

#include <memory>

namespace esclient {
namespace {

// Enough for libcurl and TLS; the default 8 MiB makes thread start and exit costly.
constexpr size_t kStackBytes = 512 * 1024;

void* RunTask(void* argument) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(argument));
  (*task)();
  return nullptr;
}

}  // namespace

bool StartDetached(std::function<void()> task) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, kStackBytes);
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  pthread_t thread;
  const bool started = pthread_create(&thread, &attributes, RunTask, owned.get()) == 0;
  pthread_attr_destroy(&attributes);
  if (started) owned.release();  // the thread owns it now
  return started;
}

}  // namespace esclient
