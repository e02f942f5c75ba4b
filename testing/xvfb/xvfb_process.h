// A private virtual X screen for a test: Xvfb on a display number it picks
// itself, black root window, no TCP listener. The destructor ends it.
#ifndef TESTING_XVFB_XVFB_PROCESS_H_
#define TESTING_XVFB_XVFB_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

class XvfbProcess {
 public:
  // `screen` as Xvfb takes it, e.g. "1920x1080x24"; `extra_args` are added to
  // Xvfb's command line (e.g. {"-extension", "DAMAGE"} to switch one off).
  explicit XvfbProcess(const std::string& screen = "1280x720x24", const std::vector<std::string>& extra_args = {});
  ~XvfbProcess();
  XvfbProcess(const XvfbProcess&) = delete;
  XvfbProcess& operator=(const XvfbProcess&) = delete;

  bool ok() const { return !display_.empty(); }
  // Ends the server now with `signal` (SIGTERM as at logout, SIGKILL as a
  // crash) and waits until it is gone; the destructor then has nothing to do.
  void End(int signal);
  // ":N", for XOpenDisplay or $DISPLAY.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

#endif  // TESTING_XVFB_XVFB_PROCESS_H_
