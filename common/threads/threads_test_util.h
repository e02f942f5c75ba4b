// Test helper of the core library: collects the texts of every report made
// on any thread while it lives (the report handler is restored afterwards).
#ifndef COMMON_THREADS_THREADS_TEST_UTIL_H_
#define COMMON_THREADS_THREADS_TEST_UTIL_H_

#include <mutex>
#include <string>
#include <vector>

#include "common/report/report.h"

namespace VKX {

class ReportCollector {
 public:
  ReportCollector() {
    current() = this;
    previous_ = vk_set_report_handler(&Collect);
  }
  ~ReportCollector() {
    vk_set_report_handler(previous_);
    current() = nullptr;
  }
  ReportCollector(const ReportCollector&) = delete;
  ReportCollector& operator=(const ReportCollector&) = delete;

  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  int count(const std::string& text) const {
    int n = 0;
    for (const std::string& t : texts()) n += t == text;
    return n;
  }
  bool contains(const std::string& text) const { return count(text) > 0; }

 private:
  static ReportCollector*& current() {
    static ReportCollector* collector = nullptr;
    return collector;
  }
  static void Collect(int, const MessageLogContext&, const char* text) {
    ReportCollector* c = current();
    if (c == nullptr) return;
    std::lock_guard<std::mutex> lock(c->mutex_);
    c->texts_.push_back(text);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  VkReportHandler previous_ = nullptr;
};

}  // namespace VKX

#endif  // COMMON_THREADS_THREADS_TEST_UTIL_H_
