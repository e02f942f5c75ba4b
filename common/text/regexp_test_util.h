// Test helper: collects the warnings reported while it lives.
#ifndef COMMON_TEXT_REGEXP_TEST_UTIL_H_
#define COMMON_TEXT_REGEXP_TEST_UTIL_H_

#include <mutex>
#include <string>
#include <vector>

#include "common/report/report.h"

namespace VKX {

// The handler is a plain function, so its state is static and shared by all instances. Keep one
// collector alive at a time: a nested one would clear the outer one's lines when it ends.
class WarningCollector {
 public:
  WarningCollector() { previous_ = vk_set_report_handler(&Record); }
  ~WarningCollector() {
    // The old handler goes back first, so later warnings do not land in the list being cleared.
    vk_set_report_handler(previous_);
    std::lock_guard<std::mutex> lock(mutex());
    lines().clear();
  }
  WarningCollector(const WarningCollector&) = delete;
  WarningCollector& operator=(const WarningCollector&) = delete;

  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex());
    std::vector<std::string> out;
    // Swapping empties the shared list, so the next take() returns only newer warnings.
    out.swap(lines());
    return out;
  }
  // Where the last warning came from.
  static std::string lastFile() {
    std::lock_guard<std::mutex> lock(mutex());
    return file();
  }

 private:
  static void Record(int type, const MessageLogContext& context, const char* text) {
    if (type != VkWarningMsg) return;
    std::lock_guard<std::mutex> lock(mutex());
    lines().push_back(text);
    // A null file becomes "", because std::string cannot be assigned a null pointer.
    file() = context.file ? context.file : "";
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> v;
    return v;
  }
  static std::string& file() {
    static std::string f;
    return f;
  }

  VkReportHandler previous_;
};

}  // namespace VKX

#endif  // COMMON_TEXT_REGEXP_TEST_UTIL_H_
