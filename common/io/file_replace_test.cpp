// Moves and copies where a rename cannot simply replace the target: links
// that name their target, folders and files in each other's place, sticky
// and shared folders, default ACLs, and file systems that refuse a chmod,
// a name exchange or an unnamed file, or cannot rename a folder at all
// (overlayfs's lower layer). The cases that need several users, ACLs or
// mounts run in a forked child with a tmpfs of its own.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/io/file.h"
#include "common/io/file_test_util.h"
#include "common/io/unique_names.h"
#include "testing/child_process/forked_child.h"
#include "testing/fuse_mirror/fuse_mirror.h"
#include "testing/temp_dir/temp_dir.h"

namespace VKX {
namespace {

using file_test::BecomeUser;
using file_test::EnterPrivateMounts;
using file_test::F;
using file_test::Get;
using file_test::Holds;
using file_test::NamesIn;
using file_test::Put;

// What a case puts at a name: a file, or a folder that is empty or holds a
// file "inner" (kClosedFolder: mode 0711, so that only its owner can list
// it).
enum Kind { kFile, kEmptyFolder, kFullFolder, kClosedFolder };

// Puts `kind` at path, holding `bytes`; false when it cannot.
bool Make(const std::string& path, Kind kind, const std::string& bytes) {
  if (kind == kFile) {
    Put(path, bytes);
    return true;
  }
  if (mkdir(path.c_str(), 0755) != 0) return false;
  if (kind != kEmptyFolder) Put(path + "/inner", bytes);
  return kind != kClosedFolder || chmod(path.c_str(), 0711) == 0;
}

// What Holds reports for what Make put there.
std::string Made(Kind kind, const std::string& bytes) {
  if (kind == kFile) return "f:" + bytes;
  return kind == kEmptyFolder ? std::string("d:") : "d:" + bytes;
}

// The text of one case's outcome, to compare with what the case expects.
std::string Outcome(bool moved, const std::string& source, const std::string& target) {
  return std::string(moved ? "moved" : "kept") + " source " + Holds(source) + " target " + Holds(target);
}

// The outcome a case expects: moved (source gone, the target holding what
// the source held), or kept (both as they were).
std::string Expected(bool moves, const std::string& source, const std::string& target) {
  return moves ? "moved source - target " + source : "kept source " + source + " target " + target;
}

class FileReplaceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    // Other users must reach the tmpfs the children mount below it.
    ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
  }
  testing_temp::TempDir temp_{"vkx_file_replace_test_"};
  const std::string dir_ = temp_.path();
};

// A link moved onto the entry it names changes nothing and the move
// reports false: the rename put the link over the very file it named, so
// the file became a link to itself and its bytes were gone (a folder
// became a looping link). Through further links or a folder alias it is
// the same entry. A copy of such a link onto that file leaves it as it is
// and reports true, as before.
TEST_F(FileReplaceTest, LinkMovedOntoTheEntryItNamesChangesNothing) {
  struct Case {
    const char* label;
    std::string linkText;  // of "L", in the case's folder "c<n>" holding "f", "e/", "full/inner", "alias" -> "."
    const char* target;    // below the case's folder
    bool file;             // whether the target is a file (copied too)
  };
  const Case cases[] = {
      {"relative link", "f", "f", true},
      {"absolute link", "", "f", true},  // the absolute path of "f", filled in below
      {"link through a folder alias", "alias/f", "f", true},
      {"target reached through a folder alias", "f", "alias/f", true},
      {"link to a link to the file", "M", "f", true},
      {"link to a link, onto that link", "M", "M", false},
      {"link to an empty folder", "e", "e", false},
      {"link to a folder that is not empty", "full", "full", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string base = dir_ + "/c" + std::to_string(n++);
    ASSERT_EQ(0, mkdir(base.c_str(), 0755));
    ASSERT_EQ(0, mkdir((base + "/e").c_str(), 0755));
    ASSERT_EQ(0, mkdir((base + "/full").c_str(), 0755));
    Put(base + "/full/inner", "inner bytes");
    Put(base + "/f", "the bytes");
    ASSERT_EQ(0, symlink(".", (base + "/alias").c_str()));
    ASSERT_EQ(0, symlink("f", (base + "/M").c_str()));
    const std::string text = c.linkText.empty() ? base + "/f" : c.linkText;
    ASSERT_EQ(0, symlink(text.c_str(), (base + "/L").c_str()));
    const std::string names = NamesIn(base);
    const std::string target = base + "/" + c.target;
    const std::string before = Holds(target);

    EXPECT_FALSE(F(base + "/L").moveFileTo(F(target)));
    EXPECT_EQ("l:" + text, Holds(base + "/L"));
    EXPECT_EQ(before, Holds(target));
    EXPECT_EQ("f:the bytes", Holds(base + "/f"));
    EXPECT_EQ("d:inner bytes", Holds(base + "/full"));
    EXPECT_EQ(names, NamesIn(base));
    if (c.file) {
      EXPECT_TRUE(F(base + "/L").copyFileTo(F(target)));
      EXPECT_EQ("f:the bytes", Holds(base + "/f"));
      EXPECT_EQ(names, NamesIn(base));
    }
  }
}

// Runs body in a child of its own mount namespace with a tmpfs (mode 0777)
// on `folder`; its text, or "skip: <reason>" where no such child can be
// made.
std::string InChildWithATmpfsOn(const std::string& folder, const std::function<std::string()>& body) {
  return testing_child::TextFromChild([&]() -> std::string {
    if (!EnterPrivateMounts() || mount("vkx_file_replace_test", folder.c_str(), "tmpfs", 0, "size=4m,mode=0777") != 0) {
      return "skip: no private mount namespace here (a root test)";
    }
    return body();
  });
}

// A user who moves their own things from a sticky folder (as /tmp) into a
// shared folder that their group may write, onto a colleague's things, and
// back. Where a rename cannot replace the target, the target goes aside in
// its own folder first: the sticky rule is checked there, before anything
// has changed, so every move either succeeds or leaves both names as they
// were. The two names were exchanged in one step instead, and the exchange
// back, refused by the sticky rule, left the colleague's folder in the
// sticky folder under the user's file's name, with false returned.
TEST_F(FileReplaceTest, MovesBetweenStickyAndSharedFoldersNeverSwapNames) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set up two users' files in a private mount";
  constexpr uid_t kUser = 4001;
  constexpr uid_t kColleague = 4002;
  constexpr gid_t kTeam = 4242;
  struct Case {
    const char* label;
    bool sourceInSticky;  // else in the shared folder, the target in the other
    Kind source;          // the user's
    Kind target;          // the colleague's
    bool moves;
  };
  const Case cases[] = {
      {"file onto a colleague's empty folder", true, kFile, kEmptyFolder, true},
      {"file onto a colleague's folder that is not empty", true, kFile, kFullFolder, false},
      {"file onto a colleague's folder that is not empty and cannot be listed", true, kFile, kClosedFolder, false},
      {"folder onto a colleague's file", true, kFullFolder, kFile, true},
      {"file onto a colleague's empty folder in the sticky folder", false, kFile, kEmptyFolder, false},
      {"folder onto a colleague's file in the sticky folder", false, kFullFolder, kFile, false},
  };
  const size_t count = sizeof(cases) / sizeof(cases[0]);
  const std::string sticky = dir_ + "/sticky";
  const std::string shared = dir_ + "/shared";
  auto sourceOf = [&](size_t i) { return (cases[i].sourceInSticky ? sticky : shared) + "/n" + std::to_string(i); };
  auto targetOf = [&](size_t i) { return (cases[i].sourceInSticky ? shared : sticky) + "/n" + std::to_string(i); };
  // Everything made at path belongs to owner and the team.
  auto make = [](const std::string& path, Kind kind, const std::string& bytes, uid_t owner) {
    if (!Make(path, kind, bytes)) return false;
    if (kind != kFile && kind != kEmptyFolder && lchown((path + "/inner").c_str(), owner, kTeam) != 0) return false;
    return lchown(path.c_str(), owner, kTeam) == 0;
  };
  const std::string text = InChildWithATmpfsOn(dir_, [&]() -> std::string {
    if (mkdir(sticky.c_str(), 01777) != 0 || chmod(sticky.c_str(), 01777) != 0 || mkdir(shared.c_str(), 0775) != 0 ||
        chown(shared.c_str(), 0, kTeam) != 0 || chmod(shared.c_str(), 0775) != 0) {
      return "setup failed";
    }
    for (size_t i = 0; i < count; ++i) {
      if (!make(sourceOf(i), cases[i].source, "user " + std::to_string(i), kUser) ||
          !make(targetOf(i), cases[i].target, "colleague " + std::to_string(i), kColleague)) {
        return "setup failed";
      }
    }
    if (!BecomeUser(kUser, kUser, {kTeam})) return "skip: cannot become another user";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
      const bool moved = F(sourceOf(i)).moveFileTo(F(targetOf(i)));
      out += Outcome(moved, sourceOf(i), targetOf(i)) + "\n";
    }
    return out + "sticky " + NamesIn(sticky) + "\nshared " + NamesIn(shared) + "\n";
  });
  if (text.rfind("skip: ", 0) == 0) GTEST_SKIP() << text.substr(6);
  // Each folder keeps exactly its names: nothing left aside, nothing swapped.
  std::string expected;
  std::string stickyNames;
  std::string sharedNames;
  auto add = [](std::string* names, size_t i) { *names += (names->empty() ? "n" : ",n") + std::to_string(i); };
  for (size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    expected += Expected(c.moves, Made(c.source, "user " + std::to_string(i)),
                         Made(c.target, "colleague " + std::to_string(i))) +
                "\n";
    if (!c.sourceInSticky || !c.moves) add(&stickyNames, i);
    if (c.sourceInSticky || !c.moves) add(&sharedNames, i);
  }
  expected += "sticky " + stickyNames + "\nshared " + sharedNames + "\n";
  EXPECT_EQ(expected, text);
}

// A POSIX ACL as the system keeps it in an extended attribute: a version,
// then tag, permissions and id for each entry, in order of tag.
std::string AclXattr(gid_t namedGroup, int groupPerms, int otherPerms) {
  struct Entry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
  };
  const uint32_t version = 2;
  const uint32_t none = 0xffffffffu;
  const Entry entries[] = {{0x01, 7, none},                                       // user::rwx
                           {0x04, 5, none},                                       // group::r-x
                           {0x08, static_cast<uint16_t>(groupPerms), namedGroup},  // group:<named>
                           {0x10, 7, none},                                       // mask::rwx
                           {0x20, static_cast<uint16_t>(otherPerms), none}};      // other
  std::string bytes(reinterpret_cast<const char*>(&version), sizeof(version));
  bytes.append(reinterpret_cast<const char*>(entries), sizeof(entries));
  return bytes;
}

// A copy is created with the permissions its folder gives a new file of
// mode 0644: the umask, or the folder's default ACL where it has one. It
// was created private and then given 0644 under the umask by a chmod,
// which overrode the ACL: in a folder whose default ACL denies others, the
// copies came out readable by everyone, and under umask 077 the ACL's mask
// became --- and took the named group's access away. Run as an
// unprivileged user in a tmpfs of a private mount.
TEST_F(FileReplaceTest, CopiesTakeThePermissionsTheirFolderGives) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs and become another user";
  constexpr uid_t kUser = 4001;
  struct Case {
    const char* label;
    bool acl;
    mode_t umask;
    mode_t mode;  // of the copies; with an ACL, the group bits are its mask
  };
  const Case cases[] = {
      {"default ACL, umask 022", true, 022, 0640},
      {"default ACL, umask 077", true, 077, 0640},
      {"no ACL, umask 022", false, 022, 0644},
      {"no ACL, umask 077", false, 077, 0600},
  };
  const size_t count = sizeof(cases) / sizeof(cases[0]);
  const std::string text = InChildWithATmpfsOn(dir_, [&]() -> std::string {
    Put(dir_ + "/source", "copied bytes");
    if (mkdir((dir_ + "/tree").c_str(), 0755) != 0) return "setup failed";
    Put(dir_ + "/tree/inner", "tree bytes");
    if (!BecomeUser(kUser, kUser, {})) return "skip: cannot become another user";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
      const std::string folder = dir_ + "/c" + std::to_string(i);
      if (mkdir(folder.c_str(), 0755) != 0) return "setup failed";
      if (cases[i].acl) {
        const std::string acl = AclXattr(4343, 7, 0);
        if (setxattr(folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
          return "skip: no POSIX ACLs on tmpfs here";
        }
      }
      umask(cases[i].umask);
      Put(folder + "/replaced", "old");
      const bool copied = F(dir_ + "/source").copyFileTo(F(folder + "/new")) &&
                          F(dir_ + "/source").copyFileTo(F(folder + "/replaced")) &&
                          F(dir_ + "/tree").copyDirectoryTo(F(folder + "/tree"));
      out += cases[i].label + std::string(copied ? ":" : ": a copy failed");
      for (const char* name : {"new", "replaced", "tree/inner"}) {
        struct stat st;
        char mode[16];
        snprintf(mode, sizeof(mode), " %o", lstat((folder + "/" + name).c_str(), &st) == 0 ? st.st_mode & 07777 : 0);
        out += mode;
      }
      out += "\n";
    }
    return out;
  });
  if (text.rfind("skip: ", 0) == 0) GTEST_SKIP() << text.substr(6);
  std::string expected;
  for (const Case& c : cases) {
    char modes[64];
    snprintf(modes, sizeof(modes), ": %o %o %o\n", c.mode, c.mode, c.mode);
    expected += c.label + std::string(modes);
  }
  EXPECT_EQ(expected, text);
}

// Makes this process's file system refuse what some file systems refuse
// (FUSE ones among them): every chmod (EPERM), every rename with flags,
// name exchange included (EINVAL), and unnamed files (EOPNOTSUPP). False
// where no such filter can be set (another architecture).
bool RefuseChmodExchangeAndUnnamedFiles() {
#if defined(__x86_64__)
  constexpr uint32_t kTmpfileBit = 020000000;  // __O_TMPFILE
  const uint32_t eperm = SECCOMP_RET_ERRNO | EPERM;
  const uint32_t einval = SECCOMP_RET_ERRNO | EINVAL;
  const uint32_t enotsup = SECCOMP_RET_ERRNO | EOPNOTSUPP;
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_chmod, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmodat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 452 /* fchmodat2 */, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 1, 5),
      BPF_STMT(BPF_RET | BPF_K, eperm),
      // renameat2: refused when flags (the fifth argument) are given.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[4])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, einval),
      // open and openat: refused with O_TMPFILE in their flags.
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
      BPF_JUMP(BPF_JMP | BPF_JA, 2, 0, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kTmpfileBit),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, enotsup),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
#else
  return false;
#endif
}

// A copy written under a visible name keeps a second descriptor of it, to
// check the name before the rename and the removal. Where that descriptor
// cannot be had (no descriptor left), the copy was left behind under its
// name, as its removal needed that descriptor. Now it is removed, and the
// target stays. Run in a child whose file system refuses unnamed files and
// that has one descriptor left.
TEST_F(FileReplaceTest, CopyThatRunsOutOfDescriptorsLeavesNothingBehind) {
  const std::string target = dir_ + "/target";
  Put(target, "old");
  const std::string text = testing_child::TextFromChild([&]() -> std::string {
    if (!RefuseChmodExchangeAndUnnamedFiles()) return "skip: no system call filter here";
    // Far above what a test process holds; each descriptor below it is
    // taken but the last.
    const struct rlimit limit = {256, 256};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return "skip: no descriptor limit";
    std::vector<int> taken;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    if (taken.empty()) return "skip: no descriptor left to begin with";
    close(taken.back());
    taken.pop_back();
    bool called = false;
    const bool copied = privt::replaceWithCopy(F(target), [&](FileOutputStream& out) {
      called = true;
      out.write("new", 3);
      out.flush();
      return out.getStatus().wasOk();
    });
    // The descriptors go back before the result is read.
    for (int fd : taken) close(fd);
    return std::string(copied ? "copied" : "failed") + (called ? " written" : "") + " target " + Holds(target) +
           " names " + NamesIn(dir_);
  });
  if (text.rfind("skip: ", 0) == 0) GTEST_SKIP() << text.substr(6);
  EXPECT_EQ("failed target f:old names target", text);
}

// The moves and copies where a rename cannot replace the target, on each
// kind of file system: a plain tmpfs; one that refuses chmod, name exchange
// and unnamed files (as FUSE file systems may); a FUSE mount that refuses
// them, with and without hard links (a file moved in from another file
// system keeps the target's name by a link where it can, and is renamed
// aside first where it cannot); and overlayfs with the
// targets in its lower layer, where a folder cannot be renamed and a name
// exchange fails with EXDEV (the usual container root). Every move that
// works on the tmpfs works on each, and a folder that is not empty is
// never replaced. The moves needed the name exchange: they failed on the
// refusing and the overlay file systems, and on the overlay the EXDEV sent
// the move down the path across file systems, which copied the file before
// failing the same way. A copy failed where chmod is refused. Names the
// move could take for its aside that are already taken (a file, a
// dangling link) are passed over and left as they are.
// A file given new bytes (replaceWithData, replaceWithText) or moved in
// from another file system is made private and then given the mode it is
// to have; where chmod is refused it keeps its private mode, unless that
// would let it replace a file of a narrower mode, which then stays as it
// was. Both failed wherever chmod is refused.
TEST_F(FileReplaceTest, MovesAndCopiesWorkWhereRenameCannotReplace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the private mounts";
  struct Move {
    const char* label;
    Kind source;
    Kind target;
    bool moves;
  };
  const Move moves[] = {
      {"file onto an empty folder", kFile, kEmptyFolder, true},
      {"folder onto a file", kFullFolder, kFile, true},
      {"empty folder onto a file", kEmptyFolder, kFile, true},
      {"file onto a folder that is not empty", kFile, kFullFolder, false},
      {"file onto a file", kFile, kFile, true},
  };
  enum How { kReplaceWithData, kReplaceWithText, kMoveAcross };
  struct Rewrite {
    How how;
    mode_t mode;  // of the target before (0: none), or of the file moved in from "other"
    const char* whereChmodWorks;  // whether it was written, then what the target holds and its mode
    const char* whereChmodIsRefused;
  };
  const Rewrite rewrites[] = {
      {kReplaceWithData, 0644, "written f:new 644", "written f:new 600"},
      {kReplaceWithText, 0640, "written f:new 640", "written f:new 600"},
      {kReplaceWithData, 0, "written f:new 644", "written f:new 600"},
      {kReplaceWithData, 0400, "written f:new 400", "not written f:old 400"},
      {kMoveAcross, 0644, "written f:new 644 source -", "written f:new 600 source -"},
      {kMoveAcross, 0400, "written f:new 400 source -", "not written - source f:new"},
  };
  const size_t rewriteCount = sizeof(rewrites) / sizeof(rewrites[0]);
  enum Setting { kTmpfs, kRefusing, kFuse, kFuseWithoutLinks, kOverlayLower };
  struct Place {
    const char* label;
    Setting setting;
    bool refusesChmod;
  };
  const Place places[] = {
      {"tmpfs", kTmpfs, false},
      {"file system refusing chmod, name exchange and unnamed files", kRefusing, true},
      {"FUSE mount refusing chmod, renames with flags and unnamed files", kFuse, true},
      {"FUSE mount refusing hard links as well", kFuseWithoutLinks, true},
      {"overlayfs, targets in the lower layer", kOverlayLower, false},
  };
  // What Holds reports for path, and the mode of what is there.
  auto holdsWithMode = [](const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return Holds(path);
    char mode[16];
    snprintf(mode, sizeof(mode), " %o", st.st_mode & 07777);
    return Holds(path) + mode;
  };
  std::string skipped;
  for (const Place& place : places) {
    SCOPED_TRACE(place.label);
    const std::string text = InChildWithATmpfsOn(dir_, [&]() -> std::string {
      umask(022);
      // Targets first: on the overlay they go to its lower layer, which is
      // then mounted below the upper one on "m", on FUSE to the folder it
      // mirrors on "m"; sources go in through "m".
      const bool onFuse = place.setting == kFuse || place.setting == kFuseWithoutLinks;
      const std::string lower = place.setting == kOverlayLower ? dir_ + "/lower"
                                : onFuse                       ? dir_ + "/mirrored"
                                                               : dir_ + "/m";
      if (mkdir(lower.c_str(), 0755) != 0) return "setup failed";
      for (size_t i = 0; i < sizeof(moves) / sizeof(moves[0]); ++i) {
        if (!Make(lower + "/t" + std::to_string(i), moves[i].target, "target " + std::to_string(i))) {
          return "setup failed";
        }
      }
      Put(lower + "/copied", "old copy");
      // The files rewritten have their modes whatever the umask; the files
      // moved in come from a file system of their own.
      const std::string other = dir_ + "/other";
      if (mkdir(other.c_str(), 0755) != 0 ||
          mount("vkx_file_replace_test", other.c_str(), "tmpfs", 0, "size=1m") != 0) {
        return "setup failed";
      }
      for (size_t i = 0; i < rewriteCount; ++i) {
        const Rewrite& r = rewrites[i];
        const std::string path = (r.how == kMoveAcross ? other : lower) + "/r" + std::to_string(i);
        if (r.mode == 0) continue;
        Put(path, r.how == kMoveAcross ? "new" : "old");
        if (chmod(path.c_str(), r.mode) != 0) return "setup failed";
      }
      // Names a move might take for its aside, already taken: never touched.
      Put(lower + "/.t0.aside", "planted");
      if (symlink("nowhere", (lower + "/.t1.aside").c_str()) != 0) return "setup failed";
      const std::string m = dir_ + "/m";
      if (place.setting == kOverlayLower) {
        const std::string options = "lowerdir=" + lower + ",upperdir=" + dir_ + "/upper,workdir=" + dir_ + "/work";
        if (mkdir(m.c_str(), 0755) != 0 || mkdir((dir_ + "/upper").c_str(), 0755) != 0 ||
            mkdir((dir_ + "/work").c_str(), 0755) != 0) {
          return "setup failed";
        }
        if (mount("overlay", m.c_str(), "overlay", 0, options.c_str()) != 0) {
          return "skip: no overlayfs mount here";
        }
      }
      std::unique_ptr<testing_fuse::FuseMirror> fuse;
      if (onFuse) {
        if (mkdir(m.c_str(), 0755) != 0) return "setup failed";
        fuse.reset(new testing_fuse::FuseMirror(lower, m, place.setting == kFuse));
        if (!fuse->error().empty()) return "skip: " + fuse->error();
      }
      for (size_t i = 0; i < sizeof(moves) / sizeof(moves[0]); ++i) {
        if (!Make(m + "/s" + std::to_string(i), moves[i].source, "source " + std::to_string(i))) {
          return "setup failed";
        }
      }
      Put(m + "/original", "copied bytes");
      if (place.setting == kRefusing && !RefuseChmodExchangeAndUnnamedFiles()) {
        return "skip: no system call filter here";
      }
      std::string out;
      for (size_t i = 0; i < sizeof(moves) / sizeof(moves[0]); ++i) {
        const std::string source = m + "/s" + std::to_string(i);
        const std::string target = m + "/t" + std::to_string(i);
        out += Outcome(F(source).moveFileTo(F(target)), source, target) + "\n";
      }
      const bool copied = F(m + "/original").copyFileTo(F(m + "/copied")) &&
                          F(m + "/original").copyFileTo(F(m + "/fresh"));
      out += std::string(copied ? "copied " : "not copied ") + Holds(m + "/copied") + " " + Holds(m + "/fresh") + "\n";
      out += Holds(m + "/.t0.aside") + " " + Holds(m + "/.t1.aside") + "\n";
      for (size_t i = 0; i < rewriteCount; ++i) {
        const std::string target = m + "/r" + std::to_string(i);
        const std::string source = other + "/r" + std::to_string(i);
        const How how = rewrites[i].how;
        const bool written = how == kReplaceWithText  ? F(target).replaceWithText(String::fromLatin1_helper("new"))
                             : how == kReplaceWithData ? F(target).replaceWithData("new", 3)
                                                       : F(source).moveFileTo(F(target));
        out += std::string(written ? "written " : "not written ") + holdsWithMode(target);
        out += how == kMoveAcross ? " source " + Holds(source) + "\n" : "\n";
      }
      return out + NamesIn(m) + "\n";
    });
    if (text.rfind("skip: ", 0) == 0) {
      // Where the machine offers no such file system, its cases are left out.
      skipped += std::string(skipped.empty() ? "" : "; ") + place.label + ": " + text.substr(6);
      continue;
    }
    std::string expected;
    std::string names;
    for (size_t i = 0; i < sizeof(moves) / sizeof(moves[0]); ++i) {
      const Move& c = moves[i];
      expected += Expected(c.moves, Made(c.source, "source " + std::to_string(i)),
                           Made(c.target, "target " + std::to_string(i))) +
                  "\n";
      if (!c.moves) names += "s" + std::to_string(i) + ",";
    }
    expected += "copied f:copied bytes f:copied bytes\nf:planted l:nowhere\n";
    std::string rewritten;
    for (size_t i = 0; i < rewriteCount; ++i) {
      const std::string outcome = place.refusesChmod ? rewrites[i].whereChmodIsRefused : rewrites[i].whereChmodWorks;
      expected += outcome + "\n";
      if (outcome.rfind("not written -", 0) != 0) rewritten += "r" + std::to_string(i) + ",";
    }
    // Sorted: the planted names, "copied", "fresh", "original", the files
    // rewritten, the kept sources, the targets.
    names = ".t0.aside,.t1.aside,copied,fresh,original," + rewritten + names;
    for (size_t i = 0; i < sizeof(moves) / sizeof(moves[0]); ++i) names += "t" + std::to_string(i) + ",";
    names.pop_back();
    EXPECT_EQ(expected + names + "\n", text);
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// On overlayfs an empty folder of the lower layer cannot be renamed aside,
// so a file moved onto it has the folder removed first. The folder was
// removed before the file's own rename, and where that rename failed (here
// the copy of a file of the lower layer up into a full upper layer) a new
// folder was made in its place, with another owner. Now the file is renamed
// beside the folder first, and a failure there leaves the folder as it was.
TEST_F(FileReplaceTest, FileThatCannotBeMovedOntoALowerFolderOfAnOverlayKeepsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the private mounts";
  const std::string text = InChildWithATmpfsOn(dir_, [&]() -> std::string {
    const std::string lower = dir_ + "/lower";
    const std::string layer = dir_ + "/layer";
    const std::string m = dir_ + "/m";
    if (mkdir(lower.c_str(), 0755) != 0 || mkdir((lower + "/t").c_str(), 0700) != 0 ||
        chown((lower + "/t").c_str(), 1234, 1234) != 0 || mkdir(layer.c_str(), 0755) != 0 ||
        mkdir(m.c_str(), 0755) != 0) {
      return "setup failed";
    }
    // The upper layer has room for names, not for the source's bytes.
    const std::string bytes(512 * 1024, 'b');
    Put(lower + "/s", bytes);
    if (mount("vkx_file_replace_test", layer.c_str(), "tmpfs", 0, "size=64k") != 0 ||
        mkdir((layer + "/upper").c_str(), 0755) != 0 || mkdir((layer + "/work").c_str(), 0755) != 0) {
      return "setup failed";
    }
    const std::string options = "lowerdir=" + lower + ",upperdir=" + layer + "/upper,workdir=" + layer + "/work";
    if (mount("overlay", m.c_str(), "overlay", 0, options.c_str()) != 0) return "skip: no overlayfs mount here";
    const bool moved = F(m + "/s").moveFileTo(F(m + "/t"));
    struct stat st;
    const bool kept = lstat((m + "/t").c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 1234 &&
                      (st.st_mode & 07777) == 0700;
    return std::string(moved ? "moved" : "kept") + (kept ? " folder kept" : " folder lost") +
           (Get(m + "/s") == bytes ? " source kept" : " source lost") + " names " + NamesIn(m);
  });
  if (text.rfind("skip: ", 0) == 0) GTEST_SKIP() << text.substr(6);
  EXPECT_EQ("kept folder kept source kept names s,t", text);
}

// A file moved in from another file system onto an empty folder of an
// overlay's lower layer, whose source cannot be removed (an append-only
// file, which may be written but not unlinked), fails and leaves a folder
// at the target and the source as it was: the folder was gone and the
// name left empty.
TEST_F(FileReplaceTest, MoveOntoALowerFolderOfAnOverlayThatCannotRemoveItsSourceKeepsAFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the private mounts";
  const std::string text = InChildWithATmpfsOn(dir_, [&]() -> std::string {
    const std::string lower = dir_ + "/lower";
    const std::string other = dir_ + "/other";
    const std::string m = dir_ + "/m";
    if (mkdir(lower.c_str(), 0755) != 0 || mkdir((lower + "/t").c_str(), 0700) != 0 ||
        mkdir((dir_ + "/upper").c_str(), 0755) != 0 || mkdir((dir_ + "/work").c_str(), 0755) != 0 ||
        mkdir(m.c_str(), 0755) != 0 || mkdir(other.c_str(), 0755) != 0 ||
        mount("vkx_file_replace_test", other.c_str(), "tmpfs", 0, "size=1m") != 0) {
      return "setup failed";
    }
    Put(other + "/s", "source");
    const int fd = open((other + "/s").c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 ||
        (flags |= FS_APPEND_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)) {
      if (fd >= 0) close(fd);
      return "skip: no append-only files on tmpfs here";
    }
    const std::string options = "lowerdir=" + lower + ",upperdir=" + dir_ + "/upper,workdir=" + dir_ + "/work";
    std::string out;
    if (mount("overlay", m.c_str(), "overlay", 0, options.c_str()) != 0) {
      out = "skip: no overlayfs mount here";
    } else {
      const bool moved = F(other + "/s").moveFileTo(F(m + "/t"));
      out = std::string(moved ? "moved" : "kept") + " target " + Holds(m + "/t") + " source " + Holds(other + "/s") +
            " names " + NamesIn(m);
    }
    flags &= ~FS_APPEND_FL;
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
    close(fd);
    return out;
  });
  if (text.rfind("skip: ", 0) == 0) GTEST_SKIP() << text.substr(6);
  EXPECT_EQ("kept target d: source f:source names t", text);
}

}  // namespace
}  // namespace VKX
