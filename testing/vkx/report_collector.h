// Test-only: collects what the core library reports (warnings and the rest,
// from any thread) while it lives, in place of the installed report handler,
// which is restored afterwards. ReportCollector keeps every report;
// WarningCollector hands the warnings out in turn.
#ifndef TESTING_VKX_REPORT_COLLECTOR_H_
#define TESTING_VKX_REPORT_COLLECTOR_H_

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/report/report.h"

namespace VKX {

class ReportCollector {
 public:
  ReportCollector() {
    outer_ = current().exchange(this);
    previous_ = vk_set_report_handler(&Collect);
  }
  ~ReportCollector() {
    vk_set_report_handler(previous_);
    current().store(outer_);
  }
  ReportCollector(const ReportCollector&) = delete;
  ReportCollector& operator=(const ReportCollector&) = delete;

  // The texts of every report so far, oldest first.
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const Report& r : reports_) out.push_back(r.text);
    return out;
  }
  int count(const std::string& text) const {
    int n = 0;
    for (const std::string& t : texts()) n += t == text;
    return n;
  }
  bool contains(const std::string& text) const { return count(text) > 0; }
  // Where the last warning came from ("" when none came).
  std::string lastWarningFile() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastWarningFile_;
  }

 protected:
  // The texts of the reports of `type` so far; every report so far is
  // forgotten.
  std::vector<std::string> takeTexts(int type) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const Report& r : reports_) {
      if (r.type == type) out.push_back(r.text);
    }
    reports_.clear();
    return out;
  }
  static ReportCollector* collecting() { return current().load(); }

 private:
  struct Report {
    int type;
    std::string text;
  };
  static std::atomic<ReportCollector*>& current() {
    static std::atomic<ReportCollector*> collector{nullptr};
    return collector;
  }
  static void Collect(int type, const MessageLogContext& context, const char* text, size_t size) {
    ReportCollector* c = current().load();
    if (c == nullptr) return;
    std::lock_guard<std::mutex> lock(c->mutex_);
    c->reports_.push_back({type, std::string(text, size)});
    if (type == VkWarningMsg) c->lastWarningFile_ = context.file ? context.file : "";
  }

  mutable std::mutex mutex_;
  std::vector<Report> reports_;
  std::string lastWarningFile_;
  ReportCollector* outer_ = nullptr;
  VkReportHandler previous_ = nullptr;
};

class WarningCollector : public ReportCollector {
 public:
  // The warnings since the last take, oldest first.
  std::vector<std::string> take() { return takeTexts(VkWarningMsg); }
  // Where the last warning to the collector now in place came from.
  static std::string lastFile() {
    const ReportCollector* c = collecting();
    return c != nullptr ? c->lastWarningFile() : "";
  }
};

}  // namespace VKX

#endif  // TESTING_VKX_REPORT_COLLECTOR_H_
