/*
 * Runs the Python box simulator as a child process and answers questions about what it has
 * printed. Poll appends new output to lines_, which is never cleared, and the queries search that
 * whole history. Counts are therefore cumulative: to wait for something new, take the count first
 * and wait for one more, as Stats does.
 */
#include "testing/sim_box/sim_box_process.h"

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

namespace {

std::vector<std::string> BoxCommand(const std::string& listen, const std::vector<std::string>& args,
                                    const std::string& netns) {
  std::vector<std::string> argv;
  // The namespace prefix has to come first, because "ip netns exec" runs whatever follows it as
  // the command.
  if (!netns.empty()) argv = {"ip", "netns", "exec", netns};
  argv.insert(argv.end(), {"/usr/bin/python3", KZP_SOURCE_DIR "/tools/sim_box/sim_box.py", "--py-dir", KZP_PY_DIR,
                           "--listen", listen});
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

SimBoxProcess::SimBoxProcess(const std::string& listen, const std::vector<std::string>& args,
                             const std::string& netns)
    : child_(BoxCommand(listen, args, netns)) {}

SimBoxProcess::~SimBoxProcess() = default;

bool SimBoxProcess::Command(const std::string& line) { return child_.WriteLine(line); }

void SimBoxProcess::Poll(int timeout_ms) { child_.ReadLines(&lines_, timeout_ms); }

std::vector<std::string> SimBoxProcess::Lines(const std::vector<std::string>& fragments) {
  Poll();
  std::vector<std::string> found;
  for (const std::string& line : lines_) {
    bool all = true;
    // Fragments are plain substrings and may occur in any order; an empty list matches every line.
    for (const std::string& f : fragments) all = all && line.find(f) != std::string::npos;
    if (all) found.push_back(line);
  }
  return found;
}

int SimBoxProcess::Count(const std::vector<std::string>& fragments) {
  return static_cast<int>(Lines(fragments).size());
}

bool SimBoxProcess::WaitFor(const std::vector<std::string>& fragments, int count, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The count is tested before the deadline, so a timeout of 0 still succeeds when enough lines
  // are already there.
  while (Count(fragments) < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Poll(20);
  }
  return true;
}

bool SimBoxProcess::WaitReady(int timeout_ms) { return WaitFor({"\"event\": \"ready\""}, 1, timeout_ms); }

std::string SimBoxProcess::Stats(int timeout_ms) {
  const std::vector<std::string> stats = {"\"event\": \"stats\""};
  // Earlier answers stay in lines_, so with two stats lines already read this waits for a third
  // instead of returning an old one.
  const int before = Count(stats);
  if (!Command("stats") || !WaitFor(stats, before + 1, timeout_ms)) return "";
  return Lines(stats).back();
}

bool SimBoxProcess::WaitForStats(const std::function<bool(const std::string&)>& done, int timeout_ms,
                                 std::string* last) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    const auto left = deadline - std::chrono::steady_clock::now();
    const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    // Each request gets only the time that is left, clamped to 0 so that a passed deadline never
    // gives a negative timeout.
    const std::string line = Stats(static_cast<int>(std::max<int64_t>(left_ms, 0)));
    // An unanswered request leaves `last` as it was, so it still holds the latest real answer
    // after a failure.
    if (!line.empty() && last != nullptr) *last = line;
    if (!line.empty() && done(line)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

int SimBoxProcess::Field(const std::string& line, const std::string& name) {
  std::smatch m;
  // Expects exactly one space after the colon and takes the first match: for name "type", the text
  // "type": 2322 in quotes gives 2322. A field whose value really is -1 looks the same as a
  // missing one.
  if (std::regex_search(line, m, std::regex("\"" + name + "\": (-?[0-9]+)"))) return std::stoi(m[1]);
  return -1;
}

std::string SimBoxProcess::Dump() {
  Poll();
  std::string all;
  // Each line is cut to 400 characters to keep the dump readable.
  for (const std::string& l : lines_) all += l.substr(0, 400) + "\n";
  return all;
}
