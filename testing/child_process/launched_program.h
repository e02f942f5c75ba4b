// Test-only: a program started as the desktop starts one, for end-to-end
// tests of a real executable. It runs with exactly the environment given, no
// arguments, stdin from /dev/null and stdout and stderr in an output file of
// its own; optionally inside a named network namespace. The destructor kills
// (SIGKILL) and reaps a program still running. Owned and used by one test
// thread.
#ifndef TESTING_CHILD_PROCESS_LAUNCHED_PROGRAM_H_
#define TESTING_CHILD_PROCESS_LAUNCHED_PROGRAM_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_child {

class LaunchedProgram {
 public:
  // Starts the executable at `path` (also its argv[0]) with `env` as its
  // whole environment ("NAME=value" each) and its output in `output`, a new
  // file (mode 0600; an existing one is never reused). With `netns` set, the
  // program runs in the network namespace of that name (/var/run/netns/).
  // It starts with SIGTERM, SIGINT and SIGHUP at their default actions and
  // no signal blocked, whatever this test process set. Nothing is started
  // (started() false) when the output file, /dev/null or the namespace
  // cannot be opened or fork fails; a namespace that cannot be entered ends
  // the child with status 126, a program that cannot be run with 127.
  LaunchedProgram(const std::string& path, const std::vector<std::string>& env, const std::string& output,
                  const std::string& netns = std::string());
  ~LaunchedProgram();
  LaunchedProgram(const LaunchedProgram&) = delete;
  LaunchedProgram& operator=(const LaunchedProgram&) = delete;

  bool started() const { return pid_ > 0; }
  // What the program has written to its output file so far.
  std::string Output() const;
  // False once the program has ended (and has been reaped).
  bool Running();
  // Sends `signal_number` once, if the program is still running.
  void Signal(int signal_number);
  // Waits up to `timeout_ms` for the program to end: true with its wait
  // status in `status` once it has, false after that time.
  bool WaitExit(int timeout_ms, int* status);
  // Sends `signal_number` every 10 ms, as an impatient user or a desktop
  // shutting down may, until the program has ended (true, its wait status in
  // `status`) or `timeout_ms` has passed (false).
  bool SignalUntilExit(int signal_number, int timeout_ms, int* status);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string output_;
};

}  // namespace testing_child

#endif  // TESTING_CHILD_PROCESS_LAUNCHED_PROGRAM_H_
