// The simulated TV box (tools/sim_box/sim_box.py) as a child process of a
// test: commands go to its stdin, its events (one JSON object per line) are
// read back and matched by text fragments such as "\"type\": 2322".
//
// Owned by one test thread; the destructor quits the box and reaps it.
#ifndef TESTING_SIM_BOX_SIM_BOX_PROCESS_H_
#define TESTING_SIM_BOX_SIM_BOX_PROCESS_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/child_process/child_process.h"

class SimBoxProcess {
 public:
  // Starts a box listening on `listen` ("host:port") with extra sim_box.py
  // arguments, inside network namespace `netns` when it is not empty.
  SimBoxProcess(const std::string& listen, const std::vector<std::string>& args, const std::string& netns = "");
  ~SimBoxProcess();
  SimBoxProcess(const SimBoxProcess&) = delete;
  SimBoxProcess& operator=(const SimBoxProcess&) = delete;

  bool started() const { return child_.started(); }
  // Waits until the box reported "ready" (its sockets are bound).
  bool WaitReady(int timeout_ms = 10000);
  // Sends one command line; false when the box's stdin is gone.
  [[nodiscard]] bool Command(const std::string& line);
  // Events whose line holds every fragment.
  int Count(const std::vector<std::string>& fragments);
  std::vector<std::string> Lines(const std::vector<std::string>& fragments);
  // Waits until Count(fragments) >= count.
  bool WaitFor(const std::vector<std::string>& fragments, int count = 1, int timeout_ms = 10000);
  // Asks for the media counts: the "stats" line that answers, or "" when
  // none came within `timeout_ms`.
  std::string Stats(int timeout_ms = 20000);
  // Asks for the counts twice a second until `done` holds for the answer
  // (true) or `timeout_ms` have passed (false); `last` gets the last answer.
  bool WaitForStats(const std::function<bool(const std::string&)>& done, int timeout_ms,
                    std::string* last = nullptr);
  std::string Dump();

  // The integer `name` of an event line, -1 when the line has none.
  static int Field(const std::string& line, const std::string& name);

 private:
  void Poll(int timeout_ms = 0);

  ChildProcess child_;
  std::vector<std::string> lines_;
};

#endif  // TESTING_SIM_BOX_SIM_BOX_PROCESS_H_
