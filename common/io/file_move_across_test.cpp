// A file moved in from another file system onto an existing file: where
// the target's file system allows hard links, the target's name holds the
// old or the new bytes at every moment, for a reader beside the moves and
// after the move is killed at any of its steps; a file another process
// renames onto the name holding the old one aside stays there; in sticky
// and shared folders the move either succeeds or changes nothing, and
// leaves no name of its own behind. Each case runs in a forked child with
// mounts of its own (root only).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/io/file.h"
#include "common/io/file_test_util.h"
#include "testing/child_process/forked_child.h"
#include "testing/fuse_mirror/fuse_mirror.h"
#include "testing/temp_dir/temp_dir.h"

namespace VKX {
namespace {

using file_test::BecomeRootOfAUserNamespace;
using file_test::BecomeUser;
using file_test::EnterPrivateMounts;
using file_test::F;
using file_test::Holds;
using file_test::NamesIn;
using file_test::Put;

// The file systems the target lies on; the sources always lie on a tmpfs
// of their own.
enum Kind { kDisk, kTmpfs, kOverlayUpper, kOverlayLower, kFuse };
struct Setting {
  const char* label;
  Kind kind;
  // Whether a query of a name's status beside a rename over it finds the
  // old file or the new one. FuseMirror serves by path: a query that asks
  // after the file just replaced finds it gone, even beside one rename.
  bool statusBesideRenames;
};
const Setting kSettings[] = {
    {"the temporary folder's file system", kDisk, true},
    {"tmpfs", kTmpfs, true},
    {"overlayfs, upper layer", kOverlayUpper, true},
    {"overlayfs, lower layer", kOverlayLower, true},
    {"FUSE mount with hard links", kFuse, false},
};

// In a child with private mounts: the folder of the targets (on the
// setting's file system, holding `targets`, each with `bytes`) and the
// folder of the sources (a tmpfs).
struct Place {
  std::string targets;
  std::string sources;
  std::unique_ptr<testing_fuse::FuseMirror> fuse;
};

// In a child with private mounts: an overlay mounted at the folder `merged`
// with its layers on a tmpfs of their own at `layers` (made here), the
// lower one filled by `fillLower` first; "" when done, else "skip: <why>"
// or the failure.
std::string MountOverlay(const std::string& layers, const std::string& merged,
                         const std::function<bool(const std::string& lower)>& fillLower) {
  if (mkdir(layers.c_str(), 0755) != 0 || mount("vkx_file_move_test", layers.c_str(), "tmpfs", 0, "size=16m") != 0 ||
      mkdir((layers + "/lower").c_str(), 0755) != 0 || mkdir((layers + "/upper").c_str(), 0755) != 0 ||
      mkdir((layers + "/work").c_str(), 0755) != 0 || !fillLower(layers + "/lower")) {
    return "setup failed";
  }
  const std::string options = "lowerdir=" + layers + "/lower,upperdir=" + layers + "/upper,workdir=" + layers + "/work";
  if (mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0) return "skip: no overlayfs mount here";
  return std::string();
}

// Makes place in `dir`; "" when done, else "skip: <why>" or the failure.
std::string Make(const std::string& dir, Kind kind, const std::vector<std::string>& targets, const std::string& bytes,
                 Place* place) {
  place->sources = dir + "/other";
  place->targets = dir + (kind == kDisk ? "/disk" : "/m");
  if (mkdir(place->sources.c_str(), 0755) != 0 || mkdir(place->targets.c_str(), 0755) != 0 ||
      mount("vkx_file_move_test", place->sources.c_str(), "tmpfs", 0, "size=16m") != 0) {
    return "setup failed";
  }
  if (kind == kTmpfs && mount("vkx_file_move_test", place->targets.c_str(), "tmpfs", 0, "size=16m") != 0) {
    return "setup failed";
  }
  if (kind == kOverlayUpper || kind == kOverlayLower) {
    const std::string mounted = MountOverlay(dir + "/layers", place->targets, [&](const std::string& lower) {
      if (kind == kOverlayLower) {
        for (const std::string& name : targets) Put(lower + "/" + name, bytes);
      }
      return true;
    });
    if (!mounted.empty()) return mounted;
    if (kind == kOverlayUpper) {
      for (const std::string& name : targets) Put(place->targets + "/" + name, bytes);
    }
    return std::string();
  }
  // Where FUSE is mounted, the targets are made first in the folder it
  // mirrors.
  std::string before;
  if (kind == kFuse) {
    before = dir + "/mirrored";
    if (mkdir(before.c_str(), 0755) != 0) return "setup failed";
  }
  for (const std::string& name : targets) Put((before.empty() ? place->targets : before) + "/" + name, bytes);
  if (kind == kFuse) {
    place->fuse.reset(new testing_fuse::FuseMirror(before, place->targets));
    if (!place->fuse->error().empty()) return "skip: " + place->fuse->error();
  }
  return std::string();
}

// Runs body for each setting (those with statusBesideRenames where
// `readers`) in a child with private mounts, after Make with `targets`
// holding `bytes`; the texts of the settings, each line led by the
// setting's label. Settings the machine cannot make are left out and
// named in *skipped.
std::string ForEachSetting(const std::string& dir, bool readers, const std::vector<std::string>& targets,
                           const std::string& bytes, const std::function<std::string(const Place&)>& body,
                           std::string* skipped) {
  std::string text;
  for (const Setting& setting : kSettings) {
    if (readers && !setting.statusBesideRenames) continue;
    const std::string dirOfSetting = dir + "/" + std::to_string(setting.kind);
    if (mkdir(dirOfSetting.c_str(), 0755) != 0) return "setup failed";
    const std::string out = testing_child::TextFromChild([&]() -> std::string {
      if (!EnterPrivateMounts()) return "skip: no private mount namespace here (a root test)";
      Place place;
      const std::string made = Make(dirOfSetting, setting.kind, targets, bytes, &place);
      return made.empty() ? body(place) : made;
    });
    if (out.rfind("skip: ", 0) == 0) {
      *skipped += std::string(skipped->empty() ? "" : "; ") + setting.label + ": " + out.substr(6);
      continue;
    }
    text += std::string(setting.label) + ": " + out + "\n";
  }
  return text;
}

// What ForEachSetting is to return: `line` after each label, leaving out
// those named in `skipped`.
std::string ForEachSettingExpect(bool readers, const std::string& line, const std::string& skipped) {
  std::string text;
  for (const Setting& setting : kSettings) {
    if (readers && !setting.statusBesideRenames) continue;
    if (skipped.find(std::string(setting.label) + ": ") != std::string::npos) continue;
    text += std::string(setting.label) + ": " + line + "\n";
  }
  return text;
}

class FileMoveAcrossTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the private mounts";
    ASSERT_TRUE(temp_.ok());
    // Other users must reach the folders below it.
    ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
  }
  testing_temp::TempDir temp_{"vkx_file_move_test_"};
  const std::string dir_ = temp_.path();
};

// A reader that checks whether the target exists, beside a run of moves
// from another file system onto it, always finds it: in a folder of our
// own, and as root in a third user's sticky folder, onto another user's
// file, where root can remove the second name it gives the old file. The
// old target was renamed aside before the copy was renamed in, so the name
// was empty for a moment in every move, and the reader found it missing; in
// the sticky folder root still renamed it aside.
TEST_F(FileMoveAcrossTest, ReaderBesideTheMovesAlwaysFindsTheTarget) {
  constexpr int kMoves = 200;
  constexpr uid_t kOwnerOfTheFolder = 4003;
  constexpr uid_t kOwnerOfTheFile = 4002;
  struct Folder {
    const char* label;
    const char* name;
    bool sticky;  // a third user's, the target another user's
  };
  const Folder folders[] = {
      {"a folder of our own", "own", false},
      {"a third user's sticky folder, another user's file", "sticky", true},
  };
  std::string skippedAny;
  for (const Folder& folder : folders) {
    SCOPED_TRACE(folder.label);
    const std::string dir = dir_ + "/" + folder.name;
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    std::string skipped;
    const std::string text = ForEachSetting(dir, true, {"t"}, "old", [&](const Place& place) -> std::string {
      const std::string target = place.targets + "/t";
      if (folder.sticky && (chown(place.targets.c_str(), kOwnerOfTheFolder, kOwnerOfTheFolder) != 0 ||
                            chmod(place.targets.c_str(), 01777) != 0)) {
        return "setup failed";
      }
      std::atomic<bool> done{false};
      std::atomic<long> checks{0};
      std::atomic<long> missing{0};
      std::thread reader([&] {
        struct stat st;
        while (!done.load()) {
          if (lstat(target.c_str(), &st) != 0) missing.fetch_add(1);
          checks.fetch_add(1);
        }
      });
      // The reader is running before the first move (at most 30 s).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (checks.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      int moved = 0;
      bool owned = true;
      std::string last;
      for (int i = 0; i < kMoves; ++i) {
        const std::string source = place.sources + "/s" + std::to_string(i);
        last = std::string(64 * 1024, static_cast<char>('a' + i % 26)) + std::to_string(i);
        Put(source, last);
        // Each move finds the other user's file (the one before left ours).
        if (folder.sticky && chown(target.c_str(), kOwnerOfTheFile, kOwnerOfTheFile) != 0) owned = false;
        if (F(source).moveFileTo(F(target))) ++moved;
      }
      done = true;
      reader.join();
      return std::to_string(moved) + " moved, missing " + std::to_string(missing.load()) + " times, target " +
             (Holds(target) == "f:" + last ? "new" : Holds(target).substr(0, 8)) + ", names " +
             NamesIn(place.targets) + ", sources " + NamesIn(place.sources) + (owned ? "" : ", chown failed");
    }, &skipped);
    const std::string each = std::to_string(kMoves) + " moved, missing 0 times, target new, names t, sources ";
    EXPECT_EQ(ForEachSettingExpect(true, each, skipped), text);
    if (!skipped.empty()) skippedAny += std::string(folder.label) + ": " + skipped + "; ";
  }
  if (!skippedAny.empty()) GTEST_SKIP() << skippedAny;
}

// Whether the child may be stopped at its changes of names; false on an
// architecture this filter is not written for.
#if defined(__x86_64__)
constexpr bool kCanStop = true;
#else
constexpr bool kCanStop = false;
#endif

// Makes every change of a name by this process (a file created with
// O_CREAT, linked, renamed or removed; a folder or link made or removed),
// and with `queriesToo` every query of a name's status, wait for whoever
// holds the descriptor returned, which answers through
// SECCOMP_IOCTL_NOTIF_SEND; -1 where that cannot be set up.
int StopAtEveryChangeOfAName(bool queriesToo) {
#if defined(__x86_64__)
  const uint32_t notify = SECCOMP_RET_USER_NOTIF;
  const uint32_t allow = SECCOMP_RET_ALLOW;
  std::vector<uint32_t> changes = {__NR_rename, __NR_renameat, __NR_renameat2, __NR_link,    __NR_linkat,
                                   __NR_unlink, __NR_unlinkat, __NR_mkdir,     __NR_mkdirat, __NR_rmdir,
                                   __NR_symlink, __NR_symlinkat, __NR_creat};
  if (queriesToo) changes.insert(changes.end(), {__NR_stat, __NR_lstat, __NR_newfstatat, __NR_statx});
  const uint8_t n = static_cast<uint8_t>(changes.size());
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, allow),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
  };
  // Each to the notify at the end: n - k - 1 later checks, then 7 steps.
  for (uint8_t k = 0; k < n; ++k) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, changes[k], static_cast<uint8_t>(n + 6 - k), 0));
  }
  const std::vector<sock_filter> opens = {
      // open: its flags are the second argument, openat's the third.
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
      BPF_JUMP(BPF_JMP | BPF_JA, 2, 0, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, O_CREAT),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, notify),
      BPF_STMT(BPF_RET | BPF_K, allow),
  };
  filter.insert(filter.end(), opens.begin(), opens.end());
  struct sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
#else
  (void)queriesToo;
  return -1;
#endif
}

// Whether the call that `pid` waits in removes the name `path` (an
// absolute path, as the moves here name their files), a file's or a
// folder's.
bool RemovesName(pid_t pid, const struct seccomp_notif& call, const std::string& path) {
#if defined(__x86_64__)
  uint64_t address;
  if (call.data.nr == __NR_unlink || call.data.nr == __NR_rmdir) {
    address = call.data.args[0];
  } else if (call.data.nr == __NR_unlinkat) {
    address = call.data.args[1];
  } else {
    return false;
  }
  const std::string memory = "/proc/" + std::to_string(pid) + "/mem";
  const int fd = open(memory.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[4096];
  const ssize_t n = pread(fd, text, sizeof(text), static_cast<off_t>(address));
  close(fd);
  return n > 0 && std::string(text, strnlen(text, static_cast<size_t>(n))) == path;
#else
  (void)pid;
  (void)call;
  (void)path;
  return false;
#endif
}

// Sends fd (none when -1) with one byte over a socket.
bool SendDescriptor(int socket, int fd) {
  char byte = 0;
  struct iovec iov = {&byte, 1};
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  struct msghdr message = {};
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    struct cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof(int));
  }
  return sendmsg(socket, &message, MSG_NOSIGNAL) == 1;
}

// The descriptor SendDescriptor sent, -1 when none came (at most 30 s).
int ReceiveDescriptor(int socket) {
  struct pollfd p = {socket, POLLIN, 0};
  if (poll(&p, 1, 30000) != 1) return -1;
  char byte;
  struct iovec iov = {&byte, 1};
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  struct msghdr message = {};
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  if (recvmsg(socket, &message, MSG_CMSG_CLOEXEC) != 1) return -1;
  struct cmsghdr* c = CMSG_FIRSTHDR(&message);
  if (c == nullptr || c->cmsg_type != SCM_RIGHTS) return -1;
  int fd;
  memcpy(&fd, CMSG_DATA(c), sizeof(int));
  return fd;
}

enum class Stopped { kKilled, kMoved, kNotMoved, kFailed };

// What becomes of a call the child waits in: it goes ahead, fails with
// EPERM without having happened, or the child is killed (SIGKILL) before it
// happens.
enum class Answer { kGoOn, kRefuse, kKill };

// Runs move in a child whose changes of names (and with `queriesToo` its
// queries of a name's status) wait for this process, which answers each
// with `at`, given the child's pid and the call. kKilled when `at` killed
// it; kMoved or kNotMoved when it ended first, with move's result; kFailed
// when it could not be run or ended otherwise. Each wait is bounded (30 s),
// and so is the child.
Stopped RunStopped(bool queriesToo, const std::function<Answer(pid_t, const struct seccomp_notif&)>& at,
                   const std::function<bool()>& move) {
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return Stopped::kFailed;
  const pid_t child = fork();
  if (child < 0) {
    close(sockets[0]);
    close(sockets[1]);
    return Stopped::kFailed;
  }
  if (child == 0) {
    alarm(60);
    const int listener = StopAtEveryChangeOfAName(queriesToo);
    if (!SendDescriptor(sockets[1], listener) || listener < 0) _exit(3);
    close(listener);
    _exit(move() ? 0 : 1);
  }
  close(sockets[1]);
  const int listener = ReceiveDescriptor(sockets[0]);
  close(sockets[0]);
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  bool killed = false;
  bool stuck = listener < 0 || ended < 0;
  while (!stuck) {
    struct pollfd p[2] = {{listener, POLLIN, 0}, {ended, POLLIN, 0}};
    const int ready = poll(p, 2, 30000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      stuck = true;
      break;
    }
    if (p[0].revents & POLLIN) {
      struct seccomp_notif request;
      memset(&request, 0, sizeof(request));
      if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
        if (errno == EINTR || errno == ENOENT) continue;  // interrupted, or the call went away
        stuck = true;
        break;
      }
      const Answer answer = at(child, request);
      if (answer == Answer::kKill) {
        kill(child, SIGKILL);
        killed = true;
        break;
      }
      struct seccomp_notif_resp response;
      memset(&response, 0, sizeof(response));
      response.id = request.id;
      if (answer == Answer::kRefuse) {
        response.error = -EPERM;
      } else {
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      }
      if (ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response) != 0 && errno != ENOENT) {
        stuck = true;
        break;
      }
    } else if (p[1].revents & POLLIN) {
      break;  // the child has ended
    } else if (p[0].revents & (POLLHUP | POLLERR)) {
      // No one uses the filter any more: the child is ending.
      struct pollfd end = {ended, POLLIN, 0};
      while (poll(&end, 1, 30000) < 0 && errno == EINTR) {
      }
      stuck = (end.revents & POLLIN) == 0;
      break;
    } else {
      stuck = true;
      break;
    }
  }
  if (stuck) kill(child, SIGKILL);
  if (listener >= 0) close(listener);
  if (ended >= 0) close(ended);
  int status = 0;
  pid_t r;
  do {
    r = waitpid(child, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != child || stuck) return Stopped::kFailed;
  if (killed) return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? Stopped::kKilled : Stopped::kFailed;
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return Stopped::kFailed;
  return WEXITSTATUS(status) == 0 ? Stopped::kMoved : Stopped::kNotMoved;
}

// Runs move in a child whose changes of names wait for this process: the
// first `steps` go ahead, and at the next, before it happens, the child is
// killed.
Stopped RunKilledAfter(int steps, const std::function<bool()>& move) {
  int done = 0;
  return RunStopped(false, [&](pid_t, const struct seccomp_notif&) {
    return done++ == steps ? Answer::kKill : Answer::kGoOn;
  }, move);
}

// A move from another file system onto an existing file, killed after
// each of its steps (the creation, linking, renaming or removal of a name),
// leaves the old or the new bytes under the target's name, and the new
// ones under the source's or the target's. Killed after the old target was
// renamed aside, it left no target: the old bytes under ".t.aside", the new
// ones under ".t.moving".
TEST_F(FileMoveAcrossTest, MoveKilledAfterAnyStepLeavesTheTarget) {
  if (!kCanStop) GTEST_SKIP() << "no system call filter for this architecture";
  // Far more steps than a move takes; each kill needs a target of its own.
  constexpr int kMostSteps = 40;
  std::vector<std::string> targets;
  for (int k = 0; k <= kMostSteps; ++k) targets.push_back("t" + std::to_string(k));
  std::string skipped;
  const std::string text = ForEachSetting(dir_, false, targets, "old bytes", [&](const Place& place) -> std::string {
    std::string wrong;
    for (int k = 0; k <= kMostSteps; ++k) {
      const std::string source = place.sources + "/s" + std::to_string(k);
      const std::string target = place.targets + "/t" + std::to_string(k);
      Put(source, "new bytes");
      const Stopped run = RunKilledAfter(k, [&] { return F(source).moveFileTo(F(target)); });
      const std::string left = "target " + Holds(target) + " source " + Holds(source);
      if (run == Stopped::kFailed) return "could not be stopped after " + std::to_string(k) + " steps";
      if (run == Stopped::kKilled) {
        if (left != "target f:old bytes source f:new bytes" && left != "target f:new bytes source f:new bytes" &&
            left != "target f:new bytes source -") {
          wrong += " [killed after " + std::to_string(k) + " steps: " + left + "]";
        }
        continue;
      }
      const std::string names = NamesIn(place.targets);
      return (wrong.empty() ? "each kill left a target" : "kills left" + wrong) + "; the whole move: " +
             (run == Stopped::kMoved ? "moved " : "not moved ") + left + ", " +
             (names.find(".t" + std::to_string(k) + ".") == std::string::npos ? "nothing left beside it"
                                                                                  : "names " + names);
    }
    return "never finished";
  }, &skipped);
  const std::string each =
      "each kill left a target; the whole move: moved target f:new bytes source -, nothing left beside it";
  EXPECT_EQ(ForEachSettingExpect(false, each, skipped), text);
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// Another process renames a file onto the name of the link that keeps the
// old target aside, right after the link is made, before the move's next
// step: that file stays under the name. Where the source cannot be removed,
// the old file, no longer at either name, cannot be put back, and the move
// fails with the source whole. The move took what the aside held after the
// link for the old file: it deleted the other file at its end, or renamed
// it over the target in its undo.
TEST_F(FileMoveAcrossTest, FileRenamedOntoTheAsideNameStaysThere) {
  if (!kCanStop) GTEST_SKIP() << "no system call filter for this architecture";
  struct Case {
    const char* label;
    bool sourceStays;  // its removal refused
  };
  const Case cases[] = {
      {"the source removed", false},
      {"the source's removal refused", true},
  };
  const size_t count = sizeof(cases) / sizeof(cases[0]);
  std::vector<std::string> targets;
  for (size_t i = 0; i < count; ++i) targets.push_back("t" + std::to_string(i));
  std::string skipped;
  const std::string text = ForEachSetting(dir_, false, targets, "old bytes", [&](const Place& place) -> std::string {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      const std::string target = place.targets + "/t" + n;
      const std::string aside = place.targets + "/.t" + n + ".aside";
      const std::string other = place.targets + "/other" + n;
      const std::string source = place.sources + "/s" + n;
      Put(source, "new bytes");
      Put(other, "other bytes");
      bool renamed = false;
      std::string failed;
      const Stopped run = RunStopped(true, [&](pid_t child, const struct seccomp_notif& call) {
        struct stat st;
        // The first call after the link: the aside's name is there.
        if (!renamed && lstat(aside.c_str(), &st) == 0) {
          renamed = true;
          if (rename(other.c_str(), aside.c_str()) != 0) failed = ", the rename onto the aside failed";
        }
        return cases[i].sourceStays && RemovesName(child, call, source) ? Answer::kRefuse : Answer::kGoOn;
      }, [&] { return F(source).moveFileTo(F(target)); });
      out += std::string("[") + cases[i].label + ": " +
             (run == Stopped::kMoved ? "moved" : run == Stopped::kNotMoved ? "not moved" : "could not be run") +
             ", target " + Holds(target) + ", source " + Holds(source) + ", aside " + Holds(aside) +
             (renamed ? "" : ", no aside was linked") + failed + "]";
    }
    return out;
  }, &skipped);
  const std::string each =
      "[the source removed: moved, target f:new bytes, source -, aside f:other bytes]"
      "[the source's removal refused: not moved, target f:new bytes, source f:new bytes, aside f:other bytes]";
  EXPECT_EQ(ForEachSettingExpect(false, each, skipped), text);
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// The names beside `name` in `folder` that a move onto it makes for itself
// (".<name>.aside", ".<name>.moving" and their numbered forms), joined with
// ","; "nothing" when there are none.
std::string OwnNamesBeside(const std::string& folder, const std::string& name) {
  std::string own;
  const std::string all = NamesIn(folder) + ",";
  for (size_t at = 0, end; (end = all.find(',', at)) != std::string::npos; at = end + 1) {
    const std::string entry = all.substr(at, end - at);
    if (entry.rfind("." + name + ".", 0) == 0) own += (own.empty() ? "" : ",") + entry;
  }
  return own.empty() ? "nothing" : own;
}

// A file of overlayfs's lower layer that has a second name there is copied
// up at the first change of its names (a link, a rename), and from then on
// shows a new inode under every name. Moves onto such a file (from another
// file system, the target held aside by a link as root or renamed aside as
// a user the link is refused to; a folder of the overlay over it) leave
// nothing beside it, and put the old file back where the source cannot be
// removed; such a file moved onto an empty folder is put back where that
// folder cannot be removed. The aside no longer held the inode recorded
// before and was taken for another's file: it stayed for good beside the
// target, which kept the new bytes where the move failed; the file moved
// onto the folder was no longer known at the target, and stayed there, its
// own name empty.
TEST_F(FileMoveAcrossTest, MovesOfALowerLayerFileWithASecondNameLeaveNothingBeside) {
  if (!kCanStop) GTEST_SKIP() << "no system call filter for this architecture";
  constexpr uid_t kUser = 4001;
  constexpr uid_t kColleague = 4002;
  constexpr gid_t kTeam = 4242;
  enum How { kFileOntoIt, kFileOntoItAsTheUser, kFolderOntoIt, kItOntoAFolder };
  enum Refused { kNothing, kSourceRemoval, kAsideRemoval };
  struct Case {
    const char* label;
    const char* lower;  // the file of the lower layer, with "<lower>.second"
    How how;
    Refused refused;
    const char* result;
  };
  const Case cases[] = {
      {"a file from another file system onto it, as root", "a", kFileOntoIt, kNothing,
       "moved, source -, target f:new a, second name f:old bytes, beside it nothing"},
      {"a file from another file system onto it, its removal refused", "b", kFileOntoIt, kSourceRemoval,
       "not moved, source f:new b, target f:old bytes, second name f:old bytes, beside it nothing"},
      {"a file from another file system onto it, as a user the link is refused to", "shared/c",
       kFileOntoItAsTheUser, kNothing,
       "moved, source -, target f:new shared/c, second name f:old bytes, beside it nothing"},
      {"a folder of the overlay onto it", "d", kFolderOntoIt, kNothing,
       "moved, source -, target d:new d, second name f:old bytes, beside it nothing"},
      {"it onto an empty folder whose removal is refused", "e", kItOntoAFolder, kAsideRemoval,
       "not moved, source f:old bytes, target d:, second name f:old bytes, beside it nothing"},
  };
  const std::string text = testing_child::TextFromChild([&]() -> std::string {
    if (!EnterPrivateMounts()) return "skip: no private mount namespace here (a root test)";
    const std::string sources = dir_ + "/other";
    const std::string merged = dir_ + "/m";
    if (mkdir(sources.c_str(), 0755) != 0 || mkdir(merged.c_str(), 0755) != 0 ||
        mount("vkx_file_move_test", sources.c_str(), "tmpfs", 0, "size=16m,mode=0777") != 0) {
      return "setup failed";
    }
    // The user's folder shared with the team, holding a colleague's file.
    const std::string mounted = MountOverlay(dir_ + "/layers", merged, [&](const std::string& lower) {
      const std::string shared = lower + "/shared";
      if (mkdir(shared.c_str(), 0775) != 0 || chown(shared.c_str(), 0, kTeam) != 0 ||
          chmod(shared.c_str(), 0775) != 0) {
        return false;
      }
      for (const Case& c : cases) {
        const std::string file = lower + "/" + c.lower;
        Put(file, "old bytes");
        if ((c.how == kFileOntoItAsTheUser &&
             (chown(file.c_str(), kColleague, kTeam) != 0 || chmod(file.c_str(), 0644) != 0)) ||
            link(file.c_str(), (file + ".second").c_str()) != 0) {
          return false;
        }
      }
      return true;
    });
    if (!mounted.empty()) return mounted;
    std::string out;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
      const Case& c = cases[i];
      const std::string file = merged + "/" + c.lower;
      std::string source = file;
      std::string target = file;
      const std::string other = std::string("new ") + c.lower;
      if (c.how == kItOntoAFolder) {
        target = file + "-folder";
        if (mkdir(target.c_str(), 0755) != 0) return "setup failed";
      } else if (c.how == kFolderOntoIt) {
        source = merged + "/s" + std::to_string(i);
        if (mkdir(source.c_str(), 0755) != 0) return "setup failed";
        Put(source + "/inner", other);
      } else {
        source = sources + "/s" + std::to_string(i);
        Put(source, other);
        if (c.how == kFileOntoItAsTheUser && chown(source.c_str(), kUser, kUser) != 0) return "setup failed";
      }
      const size_t slash = target.rfind('/');
      const std::string aside = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".aside";
      const Stopped run = RunStopped(false, [&](pid_t child, const struct seccomp_notif& call) {
        const bool refuse = (c.refused == kSourceRemoval && RemovesName(child, call, source)) ||
                            (c.refused == kAsideRemoval && RemovesName(child, call, aside));
        return refuse ? Answer::kRefuse : Answer::kGoOn;
      }, [&] {
        if (c.how == kFileOntoItAsTheUser && !BecomeUser(kUser, kUser, {kTeam})) return false;
        return F(source).moveFileTo(F(target));
      });
      out += std::string("[") + c.label + ": " +
             (run == Stopped::kMoved ? "moved" : run == Stopped::kNotMoved ? "not moved" : "could not be run") +
             ", source " + Holds(source) + ", target " + Holds(target) + ", second name " +
             Holds(file + ".second") + ", beside it " +
             OwnNamesBeside(target.substr(0, slash), target.substr(slash + 1)) + "]\n";
    }
    return out;
  });
  if (text.rfind("skip: ", 0) == 0) GTEST_SKIP() << text.substr(6);
  std::string expected;
  for (const Case& c : cases) expected += std::string("[") + c.label + ": " + c.result + "]\n";
  EXPECT_EQ(expected, text);
}

// A user moves their files from another file system into a third user's
// sticky folder (as /tmp) and into a folder their group shares, onto files
// of their own and of a colleague. Where the target keeps its name through
// a second name (a hard link) that the user could make but, under the
// sticky rule, not remove, that name would stay behind for good once the
// rename over the colleague's file is refused: the move goes the way of a
// rename aside there, which the kernel refuses before anything changes.
// Where hard links to a colleague's file are refused (protected_hardlinks),
// the target is renamed aside. Every move either replaces its target or
// changes nothing, and no name of the move's own stays; as root every move
// replaces. Root of a user namespace that maps no other user is no more
// than the user in the sticky folder: it linked the file anyone may write
// there, as root may, and left that name behind once the rename over it
// was refused.
TEST_F(FileMoveAcrossTest, MovesIntoStickyAndSharedFoldersReplaceOrKeepAndLeaveNothing) {
  constexpr uid_t kUser = 4001;
  constexpr uid_t kColleague = 4002;
  constexpr uid_t kOwnerOfTheSticky = 4003;
  constexpr gid_t kTeam = 4242;
  enum Who { kTheUser, kRoot, kRootOfANamespace };
  struct Case {
    const char* label;
    bool sticky;  // else the shared folder
    uid_t owner;  // of the target
    mode_t mode;
    bool movesForTheUser;
    bool movesForRootOfANamespace;
  };
  const Case cases[] = {
      {"colleague's file anyone may write, sticky folder", true, kColleague, 0666, false, false},
      {"colleague's file, sticky folder", true, kColleague, 0644, false, false},
      {"user's own file, sticky folder", true, kUser, 0644, true, false},
      {"colleague's file anyone may write, shared folder", false, kColleague, 0666, true, true},
      {"colleague's file, shared folder", false, kColleague, 0644, true, true},
  };
  const size_t count = sizeof(cases) / sizeof(cases[0]);
  struct Mover {
    const char* label;
    const char* name;
    Who who;
  };
  const Mover movers[] = {
      {"as the user", "user", kTheUser},
      {"as root", "root", kRoot},
      {"as root of a user namespace mapping only root", "namespace", kRootOfANamespace},
  };
  for (const Mover& mover : movers) {
    SCOPED_TRACE(mover.label);
    const std::string base = dir_ + "/" + mover.name;
    ASSERT_EQ(0, mkdir(base.c_str(), 0755));
    // Root of the namespace moves files of its own: the user's are not
    // writable to it.
    const uid_t sourceOwner = mover.who == kRootOfANamespace ? 0 : kUser;
    const std::string text = testing_child::TextFromChild([&]() -> std::string {
      const std::string sticky = base + "/sticky";
      const std::string shared = base + "/shared";
      const std::string other = base + "/other";
      if (!EnterPrivateMounts() || mkdir(other.c_str(), 0755) != 0 ||
          mount("vkx_file_move_test", other.c_str(), "tmpfs", 0, "size=1m,mode=0777") != 0) {
        return "skip: no private mount namespace here (a root test)";
      }
      if (mkdir(sticky.c_str(), 01777) != 0 || chown(sticky.c_str(), kOwnerOfTheSticky, kOwnerOfTheSticky) != 0 ||
          chmod(sticky.c_str(), 01777) != 0 || mkdir(shared.c_str(), 0775) != 0 ||
          chown(shared.c_str(), 0, kTeam) != 0 || chmod(shared.c_str(), 0775) != 0) {
        return "setup failed";
      }
      for (size_t i = 0; i < count; ++i) {
        const std::string target = (cases[i].sticky ? sticky : shared) + "/n" + std::to_string(i);
        const std::string source = other + "/n" + std::to_string(i);
        Put(target, "old " + std::to_string(i));
        Put(source, "new " + std::to_string(i));
        if (chown(target.c_str(), cases[i].owner, kTeam) != 0 || chmod(target.c_str(), cases[i].mode) != 0 ||
            chown(source.c_str(), sourceOwner, kTeam) != 0) {
          return "setup failed";
        }
      }
      if (mover.who == kTheUser && !BecomeUser(kUser, kUser, {kTeam})) return "skip: cannot become another user";
      if (mover.who == kRootOfANamespace && !BecomeRootOfAUserNamespace()) {
        return "skip: no user namespace here";
      }
      std::string out;
      for (size_t i = 0; i < count; ++i) {
        const std::string target = (cases[i].sticky ? sticky : shared) + "/n" + std::to_string(i);
        const std::string source = other + "/n" + std::to_string(i);
        const bool moved = F(source).moveFileTo(F(target));
        out += std::string(moved ? "moved" : "kept") + " source " + Holds(source) + " target " + Holds(target) + "\n";
      }
      return out + "sticky " + NamesIn(sticky) + "\nshared " + NamesIn(shared) + "\n";
    });
    if (text.rfind("skip: ", 0) == 0) GTEST_SKIP() << text.substr(6);
    std::string expected;
    std::string stickyNames;
    std::string sharedNames;
    for (size_t i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      const bool moves = mover.who == kRoot ||
                         (mover.who == kTheUser ? cases[i].movesForTheUser : cases[i].movesForRootOfANamespace);
      expected += moves ? "moved source - target f:new " + n + "\n"
                        : "kept source f:new " + n + " target f:old " + n + "\n";
      std::string* names = cases[i].sticky ? &stickyNames : &sharedNames;
      *names += (names->empty() ? "n" : ",n") + n;
    }
    EXPECT_EQ(expected + "sticky " + stickyNames + "\nshared " + sharedNames + "\n", text);
  }
}

// In a user namespace that maps 65536 ids, the overflow id 65534 among
// them ("0 100000 65536", as container managers give one), the files and
// folders of every unmapped user show as 65534. Its root took those for
// files of a user it maps, and its user 65534 took them for its own: each
// linked the target in a third user's sticky folder, the rename over it was
// refused, and the link stayed for good beside it. A shown overflow id now
// counts as unmapped and as nobody's own: such a move changes nothing and
// leaves nothing behind, and the moves the kernel allows still replace.
// Root of a namespace of 1000 ids (the overflow id not among them) moves
// the same: the file of a user it maps whose group it does not map is not
// its to link in the sticky folder either (the kernel refuses root the
// rename over a file unless it maps both its owner and its group).
TEST_F(FileMoveAcrossTest, MovesInANamespaceMappingTheOverflowIdReplaceOrKeepAndLeaveNothing) {
  constexpr unsigned kFirst = 100000;  // outside, the namespace's 0
  constexpr uid_t kColleague = 4002;   // unmapped
  constexpr uid_t kOwnerOfTheFolders = 4003;  // unmapped
  constexpr gid_t kTeam = 4242;        // unmapped
  constexpr uid_t kNamespaceUser = kFirst + 1;
  struct Mover {
    const char* label;
    const char* name;
    unsigned ids;  // the namespace maps 0 to ids - 1 onto kFirst and up
    uid_t inside;  // the mover's user and group in the namespace
  };
  const Mover movers[] = {
      {"as root of the namespace", "root", 65536, 0},
      {"as the namespace's user 65534", "overflow", 65536, 65534},
      {"as root of a namespace of 1000 ids", "narrow", 1000, 0},
  };
  struct Case {
    const char* label;
    bool sticky;  // else a folder anyone may write, of the same third user
    uid_t owner;  // outside; 0 for the mover
    gid_t group;  // outside; 0 for the mover's
    mode_t mode;
    bool movesForRoot;
    bool movesForTheOverflowId;
  };
  const Case cases[] = {
      {"unmapped user's file anyone may write, a mapped group, sticky folder", true, kColleague, kFirst, 0666, false,
       false},
      {"mapped user's file anyone may write, an unmapped group, sticky folder", true, kNamespaceUser, kTeam, 0666,
       false, false},
      {"mapped user's file, a mapped group, sticky folder", true, kNamespaceUser, kFirst, 0644, true, false},
      {"the mover's own file, sticky folder", true, 0, 0, 0644, true, true},
      {"unmapped user's file anyone may write, open folder", false, kColleague, kTeam, 0666, true, true},
  };
  const size_t count = sizeof(cases) / sizeof(cases[0]);
  for (const Mover& mover : movers) {
    SCOPED_TRACE(mover.label);
    const uid_t outside = kFirst + mover.inside;
    const std::string base = dir_ + "/" + mover.name;
    ASSERT_EQ(0, mkdir(base.c_str(), 0755));
    const std::string text = testing_child::TextFromChild([&]() -> std::string {
      const std::string sticky = base + "/sticky";
      const std::string open = base + "/open";
      const std::string other = base + "/other";
      if (!EnterPrivateMounts() || mkdir(other.c_str(), 0755) != 0 ||
          mount("vkx_file_move_test", other.c_str(), "tmpfs", 0, "size=1m,mode=0777") != 0) {
        return "skip: no private mount namespace here (a root test)";
      }
      if (mkdir(sticky.c_str(), 0755) != 0 || chown(sticky.c_str(), kOwnerOfTheFolders, kOwnerOfTheFolders) != 0 ||
          chmod(sticky.c_str(), 01777) != 0 || mkdir(open.c_str(), 0755) != 0 ||
          chown(open.c_str(), kOwnerOfTheFolders, kOwnerOfTheFolders) != 0 || chmod(open.c_str(), 0777) != 0) {
        return "setup failed";
      }
      for (size_t i = 0; i < count; ++i) {
        const std::string target = (cases[i].sticky ? sticky : open) + "/n" + std::to_string(i);
        const std::string source = other + "/n" + std::to_string(i);
        Put(target, "old " + std::to_string(i));
        Put(source, "new " + std::to_string(i));
        const uid_t owner = cases[i].owner == 0 ? outside : cases[i].owner;
        const gid_t group = cases[i].group == 0 ? outside : cases[i].group;
        if (chown(target.c_str(), owner, group) != 0 || chmod(target.c_str(), cases[i].mode) != 0 ||
            chown(source.c_str(), outside, outside) != 0) {
          return "setup failed";
        }
      }
      if (!file_test::BecomeIdsOfAWideUserNamespace(kFirst, mover.ids, mover.inside, mover.inside)) {
        return "skip: no user namespace with a wide map here";
      }
      std::string out;
      for (size_t i = 0; i < count; ++i) {
        const std::string target = (cases[i].sticky ? sticky : open) + "/n" + std::to_string(i);
        const std::string source = other + "/n" + std::to_string(i);
        const bool moved = F(source).moveFileTo(F(target));
        out += std::string(cases[i].label) + ": " + (moved ? "moved" : "kept") + " source " + Holds(source) +
               " target " + Holds(target) + "\n";
      }
      return out + "sticky " + NamesIn(sticky) + "\nopen " + NamesIn(open) + "\n";
    });
    if (text.rfind("skip: ", 0) == 0) GTEST_SKIP() << text.substr(6);
    std::string expected;
    std::string stickyNames;
    std::string openNames;
    for (size_t i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      const bool moves = mover.inside == 0 ? cases[i].movesForRoot : cases[i].movesForTheOverflowId;
      expected += std::string(cases[i].label) + ": " +
                  (moves ? "moved source - target f:new " + n : "kept source f:new " + n + " target f:old " + n) +
                  "\n";
      std::string* names = cases[i].sticky ? &stickyNames : &openNames;
      *names += (names->empty() ? "n" : ",n") + n;
    }
    EXPECT_EQ(expected + "sticky " + stickyNames + "\nopen " + openNames + "\n", text);
  }
}

}  // namespace
}  // namespace VKX
