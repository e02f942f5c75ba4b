/*
 * Runs a callable in a forked child and brings back its exit status or its text. ExitStatusOf does
 * the fork and wait for both public runners: TextFromChild adds a pipe, RunInPrivateMountNamespace
 * a namespace set up before the body. BindFileOver and PasswdWithRecord serve such a body, the
 * second building file contents that the first can mount.
 */
#include "testing/child_process/forked_child.h"

#include <errno.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace testing_child {
namespace {

constexpr unsigned kChildSeconds = 60;

bool Put(const std::string& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return !out.fail();
}

bool EnterPrivateMountNamespace() {
  // Read before unshare, since in the new user namespace the ids show as the overflow id until
  // they are mapped.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  // The kernel refuses an unprivileged gid_map write until setgroups is denied, so this comes
  // first. The last step stops mounts from propagating to the parent namespace.
  return Put("/proc/self/setgroups", "deny") &&
         Put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
         Put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1") &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// The exit status of the child that runs body, -1 when it did not run or
// end normally.
int ExitStatusOf(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // A body that hangs is ended by SIGALRM, which the parent then sees as an abnormal end and
    // reports as -1.
    alarm(kChildSeconds);
    // _exit skips the exit handlers and stdio buffers copied from the parent. Only the low 8 bits
    // of the result reach the parent.
    _exit(body());
  }
  int status = 0;
  pid_t r;
  do {
    r = waitpid(child, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

std::string TextFromChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "child failed";
  std::string got;
  const int status = ExitStatusOf([&] {
    close(fds[0]);
    const std::string text = body();
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) return 1;
      done += static_cast<size_t>(n);
    }
    return 0;
  });
  // The parent's own write end has to go first, or the read loop would never see end of file.
  close(fds[1]);
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  return status == 0 ? got : "child failed";
}

int RunInPrivateMountNamespace(const std::function<int()>& body) {
  return ExitStatusOf([&] { return EnterPrivateMountNamespace() ? body() : kNoNamespace; });
}

bool BindFileOver(const std::string& target, const std::string& contents, const std::string& scratch) {
  return Put(scratch, contents) && mount(scratch.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

std::string PasswdWithRecord(unsigned uid, const std::string& name, const std::string& home, size_t commentBytes) {
  std::ifstream in("/etc/passwd", std::ios::binary);
  std::string out;
  bool replaced = false;
  const std::string record = name + ":x:" + std::to_string(uid) + ":" + std::to_string(uid) + ":" +
                             std::string(commentBytes, 'c') + ":" + home + ":/bin/sh\n";
  for (std::string line; std::getline(in, line);) {
    // name:password:uid:...
    const size_t a = line.find(':');
    const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    const size_t c = b == std::string::npos ? b : line.find(':', b + 1);
    // In "bob:x:1000:1000:..." the colons are at 3, 5 and 10, so the 4 characters from 6 are
    // compared with the uid. Lines with fewer than three colons are copied through.
    if (c != std::string::npos && line.compare(b + 1, c - b - 1, std::to_string(uid)) == 0) {
      // Further records with the same uid are dropped, so the result holds exactly one.
      if (!replaced) out += record;
      replaced = true;
    } else {
      out += line + "\n";
    }
  }
  if (!replaced) out += record;
  return out;
}

}  // namespace testing_child
