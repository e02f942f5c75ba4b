/*
 * Log lines reach Collect through the installed handler and gather in one process-wide list, which
 * a new LogLines empties and Count and Lines read, under g_mutex because other threads may append
 * meanwhile.
 */
#include "testing/log_lines/log_lines.h"

#include <mutex>
#include <utility>

#include "common/text/string.h"
#include "common/tools/byte_array.h"

namespace testing_log {
namespace {

std::mutex g_mutex;
std::vector<std::pair<int, std::string>> g_lines;

void Collect(VKX::VkLoggingMessageType type, const VKX::MessageLogContext&, const VKX::String& text) {
  VKX::ByteArray bytes = text.toUtf8();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.emplace_back(static_cast<int>(type), std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
}

}  // namespace

// The list is emptied before the handler goes in, so no line collected after the install is lost.
LogLines::LogLines() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
  }
  previous_ = VKX::installMessageHandler(&Collect);
}

LogLines::~LogLines() { VKX::installMessageHandler(previous_); }

int LogLines::Count(const std::string& fragment, int type) const {
  std::lock_guard<std::mutex> lock(g_mutex);
  int n = 0;
  for (const auto& line : g_lines) {
    // An empty fragment is found in every line, so Count("", 4) gives the number of lines of type
    // 4.
    if ((type == -1 || line.first == type) && line.second.find(fragment) != std::string::npos) ++n;
  }
  return n;
}

std::vector<std::string> LogLines::Lines() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<std::string> out;
  for (const auto& line : g_lines) out.push_back(line.second);
  return out;
}

}  // namespace testing_log
