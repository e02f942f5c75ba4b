// Test-only: a VKX::Thread whose body is a function, for the thread and
// message-queue tests.
#ifndef TESTING_VKX_FN_THREAD_H_
#define TESTING_VKX_FN_THREAD_H_

#include <functional>
#include <utility>

#include "common/workers/thread.h"

namespace VKX {

// A Thread whose run() is `body` (the default message loop when empty). The
// test waits for its end before destroying it.
class FnThread : public Thread {
 public:
  explicit FnThread(std::function<void(FnThread*)> body = nullptr, const String& name = String())
      : Thread(name), body_(std::move(body)) {}
  ~FnThread() override = default;

 protected:
  void run() override {
    if (body_) {
      body_(this);
    } else {
      Thread::run();
    }
  }

 private:
  std::function<void(FnThread*)> body_;
};

}  // namespace VKX

#endif  // TESTING_VKX_FN_THREAD_H_
