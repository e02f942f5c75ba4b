#include "testing/sim_box/sim_box_process.h"

#include <chrono>

namespace {

std::vector<std::string> BoxCommand(const std::string& listen, const std::vector<std::string>& args,
                                    const std::string& netns) {
  std::vector<std::string> argv;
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
  while (Count(fragments) < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Poll(20);
  }
  return true;
}

bool SimBoxProcess::WaitReady(int timeout_ms) { return WaitFor({"\"event\": \"ready\""}, 1, timeout_ms); }

std::string SimBoxProcess::Dump() {
  Poll();
  std::string all;
  for (const std::string& l : lines_) all += l.substr(0, 400) + "\n";
  return all;
}
