// A line-oriented child process for tests: commands go to its stdin, its
// stdout is read back line by line. The destructor sends "quit", closes stdin
// and reaps the child (killing it if it does not end within 3 s).
// Owned and used by one test thread.
#ifndef TESTING_CHILD_PROCESS_CHILD_PROCESS_H_
#define TESTING_CHILD_PROCESS_CHILD_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

class ChildProcess {
 public:
  // Starts argv[0] (searched on PATH) with the given arguments.
  explicit ChildProcess(std::vector<std::string> argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Writes one line (a newline is added); false when it could not be written.
  [[nodiscard]] bool WriteLine(const std::string& line);
  // Moves every complete line the child has printed so far into `lines`;
  // waits up to `timeout_ms` for data first. False once the child closed its
  // output and nothing is left.
  bool ReadLines(std::vector<std::string>* lines, int timeout_ms);

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string partial_;
};

#endif  // TESTING_CHILD_PROCESS_CHILD_PROCESS_H_
