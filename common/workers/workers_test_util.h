// Test helper of common/workers: a thread whose body is a function.
#ifndef COMMON_WORKERS_WORKERS_TEST_UTIL_H_
#define COMMON_WORKERS_WORKERS_TEST_UTIL_H_

#include <functional>
#include <string>
#include <utility>

#include "common/text/string_conversion.h"
#include "common/workers/thread.h"

namespace VKX {

inline std::string Utf8(const String& s) {
  const ByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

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

#endif  // COMMON_WORKERS_WORKERS_TEST_UTIL_H_
