#include "common/io/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/io/file_stream.h"
#include "common/io/unique_names.h"
#include "common/text/string_conversion.h"
#include "common/text/string_list.h"
#include "testing/child_process/forked_child.h"
#include "testing/temp_dir/temp_dir.h"
#include "testing/vkx/locale_test_util.h"

namespace VKX {
namespace {

String S(const char* s) { return String::fromUtf8_helper(s, static_cast<ssize>(strlen(s))); }
std::string Utf8(const String& s) {
  ByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

class TempDir : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.ok()); }
  File Path(const char* name) const { return File(S((dir_ + "/" + name).c_str())); }
  void Write(const File& f, const std::string& bytes) {
    std::ofstream(Utf8(f.getFullPathName()), std::ios::binary) << bytes;
  }
  std::string Read(const File& f) {
    std::ifstream in(Utf8(f.getFullPathName()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Moves across file systems: the targets go to out_, the sources to mnt_,
  // where RunWithATmpfsOn mounts a file system of their own.
  void MakeMoveFolders() {
    ASSERT_EQ(0, mkdir(out_.c_str(), 0755));
    ASSERT_EQ(0, mkdir(mnt_.c_str(), 0755));
  }
  testing_temp::TempDir temp_{"vkx_file_test_"};
  std::string dir_ = temp_.path();
  const std::string out_ = dir_ + "/out";
  const std::string mnt_ = dir_ + "/mnt";
};

TEST(FilePathTest, Parsing) {
  setenv("HOME", "/home/tester", 1);
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""}, {"/", "/"}, {"/a//", "/a"}, {"/a/./b", "/a/./b"}, {"~", "/home/tester"},
      {"~/", "/home/tester"}, {"~/x", "/home/tester/x"}, {"~nosuchuser_vkx/x", "~nosuchuser_vkx/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.out, Utf8(File::parseAbsolutePath(S(c.in))));
  }
  EXPECT_TRUE(File::parseAbsolutePath(String()).isNull());
}

TEST(FilePathTest, RelativeToWorkingDirectory) {
  char old[4096];
  ASSERT_NE(nullptr, getcwd(old, sizeof(old)));
  ASSERT_EQ(0, chdir("/tmp"));
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"x", "/tmp/x"}, {"./x", "/tmp/x"}, {"../x", "/x"}, {"..", "/"}, {".", "/tmp/."}, {".x", "/tmp/.x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.out, Utf8(File(S(c.in)).getFullPathName()));
  }
  ASSERT_EQ(0, chdir(old));
}

TEST(FilePathTest, NamePieces) {
  EXPECT_EQ("/", Utf8(File(S("/a/b")).getChildFile(S("../../..")).getFullPathName()));
  EXPECT_EQ("/a/b", Utf8(File(S("/a/b")).getChildFile(String()).getFullPathName()));
  EXPECT_EQ("/etc", Utf8(File(S("/a/b")).getChildFile(S("/etc")).getFullPathName()));
  EXPECT_EQ("/c", Utf8(File().getChildFile(S("c")).getFullPathName()));
  EXPECT_EQ("/", Utf8(File(S("/a")).getParentDirectory().getFullPathName()));
  EXPECT_EQ("/", Utf8(File(S("/")).getParentDirectory().getFullPathName()));
  EXPECT_EQ(".profile", Utf8(File(S("/d/.profile")).getFileExtension()));
  EXPECT_EQ(".profile", Utf8(File(S("/d/.profile")).getFileNameWithoutExtension()));
  EXPECT_TRUE(File(S("/d.x/file")).getFileExtension().isNull());
  EXPECT_EQ("qz_kzpc_sdk", Utf8(File(S("/s/qz_kzpc_sdk.log")).getFileNameWithoutExtension()));
  EXPECT_EQ(".log", Utf8(File(S("/s/qz_kzpc_sdk.log")).getFileExtension()));
  EXPECT_TRUE(File(S("/a/b/c")).isAChildOf(File(S("/a"))));
  EXPECT_FALSE(File(S("/ab/c")).isAChildOf(File(S("/a"))));
}

TEST(FilePathTest, RelativePaths) {
  struct Case {
    const char* file;
    const char* dir;
    const char* rel;
  };
  const Case cases[] = {
      {"/a/b/c", "/a/x/y", "../../b/c"}, {"/usr/bin", "/home/x", "../../usr/bin"},
      {"/a/b/c", "/a/b", "c"},           {"/a/b", "/a/b", "../b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(c.rel, Utf8(File(S(c.file)).getRelativePathFrom(File(S(c.dir)))));
  }
}

TEST_F(TempDir, QueriesOfTheNullFile) {
  EXPECT_TRUE(File().isDirectory());
  EXPECT_FALSE(File().exists());
  EXPECT_FALSE(File().existsAsFile());
  EXPECT_TRUE(File().deleteFile());
}

TEST_F(TempDir, CopyReplacesAndKeepsTargetOnMissingSource) {
  const File a = Path("a.txt");
  const File b = Path("b.txt");
  Write(a, "hello");
  Write(b, "old target");
  EXPECT_TRUE(a.copyFileTo(a));
  EXPECT_TRUE(a.copyFileTo(b));
  EXPECT_EQ("hello", Read(b));
  EXPECT_FALSE(Path("missing").copyFileTo(b));
  EXPECT_EQ("hello", Read(b));
  EXPECT_FALSE(a.copyFileTo(Path("nodir/x")));
}

TEST_F(TempDir, MoveReplacesTarget) {
  const File a = Path("a");
  const File b = Path("b");
  Write(a, "new");
  Write(b, "old");
  EXPECT_TRUE(a.moveFileTo(a));
  EXPECT_TRUE(a.moveFileTo(b));
  EXPECT_FALSE(a.exists());
  EXPECT_EQ("new", Read(b));
  EXPECT_FALSE(a.moveFileTo(b));
}

// The names in folder but "." and "..", sorted.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// A copy or move onto the very same directory entry reached through another
// path (a folder alias, a "./" step, a link as the source) must leave it as
// it is: the paths differ as text, but deleting the target would delete the
// source. A copy reports success, as a copy onto its own path does; a move
// reports false, nothing having moved. (A hard link is another entry: see
// HardLinkAtTheTargetIsReplaced.) A link moved onto the file it names
// replaced the file with the link, a link to itself, the bytes kept only
// under the file's second name "d/g": both names now stay as they were.
TEST_F(TempDir, CopyAndMoveOntoTheSameFileThroughAnotherPathKeepIt) {
  struct Case {
    const char* name;
    const char* source;  // below the case's folder; the file kept is "d/f"
    const char* target;
  };
  const Case cases[] = {
      {"folder symlink alias", "d/f", "alias/f"},
      {"dot step", "d/f", "d/./f"},
      {"parent step through alias", "d/f", "alias/../d/f"},
      {"source is a link to the target", "d/s", "d/f"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = dir_ + "/case" + std::to_string(n++);
    ASSERT_EQ(0, mkdir(base.c_str(), 0755));
    ASSERT_EQ(0, mkdir((base + "/d").c_str(), 0755));
    ASSERT_EQ(0, symlink("d", (base + "/alias").c_str()));
    const File kept(S((base + "/d/f").c_str()));
    Write(kept, "keep me");
    ASSERT_EQ(0, link((base + "/d/f").c_str(), (base + "/d/g").c_str()));
    ASSERT_EQ(0, symlink("f", (base + "/d/s").c_str()));
    const File source(S((base + "/" + c.source).c_str()));
    struct stat before;
    ASSERT_EQ(0, stat((base + "/d/f").c_str(), &before));
    const File target(S((base + "/" + c.target).c_str()));
    ASSERT_FALSE(source == target);

    for (int move = 0; move < 2; ++move) {
      SCOPED_TRACE(move ? "move" : "copy");
      EXPECT_EQ(!move, move ? source.moveFileTo(target) : source.copyFileTo(target));
      struct stat after;
      if (lstat((base + "/d/f").c_str(), &after) != 0) {
        ADD_FAILURE() << "the file is gone";
        break;
      }
      EXPECT_TRUE(S_ISREG(after.st_mode));
      EXPECT_EQ(before.st_ino, after.st_ino);
      EXPECT_EQ(2u, after.st_nlink);
      EXPECT_EQ("keep me", Read(kept));
      EXPECT_TRUE(lstat((base + "/d/s").c_str(), &after) == 0 && S_ISLNK(after.st_mode)) << "the link is gone";
      EXPECT_EQ((std::vector<std::string>{"f", "g", "s"}), NamesIn(base + "/d"));
    }
  }
}

using testing_child::kNoNamespace;
using testing_child::RunInPrivateMountNamespace;

// A symbolic link is an entry of its own: moved or copied onto its own
// name through a folder alias ("y" a link to "x"), it stays; the copy
// reports true, the move false (nothing moved). The move resolved the
// source through its final link, took the link's own name at the target
// for a second name of one file and unlinked the source: the link was
// gone. The copy replaced the link with a copy of
// what it names.
TEST_F(TempDir, LinkMovedOntoItselfThroughAFolderAliasStays) {
  struct Case {
    const char* name;
    const char* linkText;  // what "x/L" names, below "x"
  };
  const Case cases[] = {
      {"link to a file", "f"},
      {"link to a folder", "sub"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = dir_ + "/case" + std::to_string(n++);
    ASSERT_EQ(0, mkdir(base.c_str(), 0755));
    ASSERT_EQ(0, mkdir((base + "/x").c_str(), 0755));
    ASSERT_EQ(0, mkdir((base + "/x/sub").c_str(), 0755));
    ASSERT_EQ(0, symlink("x", (base + "/y").c_str()));
    Write(File(S((base + "/x/f").c_str())), "named bytes");
    ASSERT_EQ(0, symlink(c.linkText, (base + "/x/L").c_str()));
    const File source(S((base + "/x/L").c_str()));
    const File target(S((base + "/y/L").c_str()));
    for (int move = 0; move < 2; ++move) {
      SCOPED_TRACE(move ? "move" : "copy");
      EXPECT_EQ(!move, move ? source.moveFileTo(target) : source.copyFileTo(target));
      char text[64] = {};
      struct stat st;
      ASSERT_EQ(0, lstat((base + "/x/L").c_str(), &st)) << "the link is gone";
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_EQ(static_cast<ssize_t>(strlen(c.linkText)), readlink((base + "/x/L").c_str(), text, sizeof(text) - 1));
      EXPECT_STREQ(c.linkText, text);
    }
    EXPECT_EQ("named bytes", Read(File(S((base + "/x/f").c_str()))));
    EXPECT_EQ((std::vector<std::string>{"L", "f", "sub"}), NamesIn(base + "/x"));
  }
}

// RunInPrivateMountNamespace with a tmpfs of that namespace mounted on
// `folder` before body runs.
int RunWithATmpfsOn(const std::string& folder, const std::function<int()>& body) {
  return RunInPrivateMountNamespace([&] {
    if (mount("vkx_file_test", folder.c_str(), "tmpfs", 0, "size=1m") != 0) return kNoNamespace;
    return body();
  });
}

// Renaming across two mounts of the same folder fails with EXDEV, and a move
// that then copied over the target and deleted the source removed the only
// copy. It is the same entry: nothing moves and the move reports false. Runs in a private user and mount namespace; skipped where none can
// be made.
TEST_F(TempDir, MoveOntoItselfThroughABindMountKeepsTheFile) {
  const std::string d = dir_ + "/d";
  const std::string bound = dir_ + "/bound";
  ASSERT_EQ(0, mkdir(d.c_str(), 0755));
  ASSERT_EQ(0, mkdir(bound.c_str(), 0755));
  const File source(S((d + "/f").c_str()));
  Write(source, "keep me");
  const File target(S((bound + "/f").c_str()));

  const int status = RunInPrivateMountNamespace([&] {
    if (mount(d.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0) return kNoNamespace;
    return source.moveFileTo(target) ? 1 : 0;
  });
  if (status == kNoNamespace) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(0, status) << "1: the move reported success";
  EXPECT_EQ("keep me", Read(source));
}

// Across two file systems a move copies into a file it creates afresh beside
// the target and renames that over the target. It copied through the fixed
// name "." + name + ".moving" instead, deleting what held that name and
// following a link there: an unrelated file was lost, and through a dangling
// link the bytes went to the link's destination while the target became the
// link, both moves reporting success. Here those names are taken by a file
// and by a dangling link; each must survive untouched. The sources lie on a
// tmpfs of a private mount namespace; skipped where none can be made.
TEST_F(TempDir, MoveAcrossFileSystemsTouchesNoOtherFile) {
  const std::string elsewhere = dir_ + "/elsewhere";
  ASSERT_NO_FATAL_FAILURE(MakeMoveFolders());
  Write(Path("out/g"), "old target");
  Write(Path("out/.g.moving"), "unrelated");
  ASSERT_EQ(0, symlink(elsewhere.c_str(), (out_ + "/.k.moving").c_str()));
  const File sourceG = Path("mnt/g");
  const File sourceK = Path("mnt/k");
  const File sourceM = Path("mnt/m");

  const int status = RunWithATmpfsOn(mnt_, [&] {
    int failures = 0;
    for (const File* f : {&sourceG, &sourceK, &sourceM}) {
      std::ofstream(Utf8(f->getFullPathName()), std::ios::binary) << "from " << Utf8(f->getFileName());
    }
    if (!sourceG.moveFileTo(Path("out/g"))) failures |= 1;
    if (!sourceK.moveFileTo(Path("out/k"))) failures |= 2;
    if (sourceG.exists() || sourceK.exists()) failures |= 4;
    // No folder for the copy: the move fails and the source stays.
    if (sourceM.moveFileTo(Path("out/missing/m")) || !sourceM.existsAsFile()) failures |= 8;
    return failures;
  });
  if (status == kNoNamespace) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(0, status);

  mode_t mask = umask(0);
  umask(mask);
  for (const char* name : {"g", "k"}) {
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(0, lstat((out_ + "/" + name).c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0666 & ~mask, st.st_mode & 07777);  // the source's mode
    EXPECT_EQ(std::string("from ") + name, Read(Path((std::string("out/") + name).c_str())));
  }
  EXPECT_EQ("unrelated", Read(Path("out/.g.moving")));
  char text[4096];
  const ssize_t n = readlink((out_ + "/.k.moving").c_str(), text, sizeof(text));
  EXPECT_EQ(elsewhere, std::string(text, n > 0 ? static_cast<size_t>(n) : 0));
  struct stat st;
  EXPECT_NE(0, lstat(elsewhere.c_str(), &st)) << "the link was followed";
  // Nothing left behind: the two targets and the two planted names only.
  EXPECT_EQ((std::vector<std::string>{".g.moving", ".k.moving", "g", "k"}), NamesIn(out_));
}

std::string Repeated(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// A move keeps what a rename keeps. Across file systems it copies, and the
// target arrived with mode 0644 under the umask whatever the source's mode,
// so a private file became readable to every local user because the target
// lay on another mount; and a name longer than 247 bytes could not be moved
// at all, its temporary copy ".<name>.moving" passing the file system's
// limit. The sources lie on a tmpfs of a private mount namespace; skipped
// where none can be made.
TEST_F(TempDir, MoveAcrossFileSystemsKeepsTheModeAndTakesLongNames) {
  struct Case {
    const char* label;
    std::string name;
    mode_t mode;
  };
  const Case cases[] = {
      {"private", "private", 0600},
      {"group-readable", "group", 0640},
      {"program", "program", 0755},
      {"250-byte name", std::string(250, 'n'), 0644},
      {"250-byte name of two-byte characters", Repeated("\xc3\xa9", 125), 0600},
  };
  ASSERT_NO_FATAL_FAILURE(MakeMoveFolders());

  const int status = RunWithATmpfsOn(mnt_, [&] {
    umask(022);
    int failures = 0;
    int bit = 1;
    for (const Case& c : cases) {
      const File source(S((mnt_ + "/" + c.name).c_str()));
      const File target(S((out_ + "/" + c.name).c_str()));
      std::ofstream((mnt_ + "/" + c.name).c_str(), std::ios::binary) << "bytes of " << c.label;
      if (chmod((mnt_ + "/" + c.name).c_str(), c.mode) != 0 || !source.moveFileTo(target) || source.exists()) {
        failures |= bit;
      }
      bit <<= 1;
    }
    return failures;
  });
  if (status == kNoNamespace) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(0, status) << "a bit for each case whose move failed or left its source";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    struct stat st;
    ASSERT_EQ(0, lstat((out_ + "/" + c.name).c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(c.mode, st.st_mode & 07777);
    EXPECT_EQ(std::string("bytes of ") + c.label, Read(File(S((out_ + "/" + c.name).c_str()))));
  }
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(c.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, NamesIn(out_)) << "a temporary copy was left behind";
}

// Runs source.moveFileTo(target) on a thread of this process, held at its
// source: a write lease taken here makes the move's opening of the source
// wait until the lease is given up. A move across file systems has created
// its copy beside the target by then; once `copy` (the copy's path) exists,
// `meanwhile` runs, then the lease is given up and the move ends. Bits: 1
// `meanwhile` failed, 2 no copy appeared (20 s), 4 the move failed, 8 no
// lease could be taken.
int MoveHeldAtItsSource(const File& source, const File& target, const std::string& copy,
                        const std::function<bool()>& meanwhile) {
  signal(SIGIO, SIG_IGN);  // the breaking of the lease is signalled to its holder
  ByteArray sourcePath = source.getFullPathNameUtf8();
  const int lease = open(sourcePath.constData(), O_RDONLY | O_CLOEXEC);
  if (lease < 0 || fcntl(lease, F_SETLEASE, F_WRLCK) != 0) return 8;
  std::atomic<bool> moved{false};
  std::atomic<bool> ended{false};
  std::thread mover([&] {
    moved = source.moveFileTo(target);
    ended = true;
  });
  int failures = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  struct stat st;
  while (lstat(copy.c_str(), &st) != 0 && !ended && std::chrono::steady_clock::now() < deadline) usleep(1000);
  if (lstat(copy.c_str(), &st) != 0) {
    failures |= 2;
  } else if (!meanwhile()) {
    failures |= 1;
  }
  fcntl(lease, F_SETLEASE, F_UNLCK);
  close(lease);
  mover.join();
  return moved ? failures : failures | 4;
}

// While a move across file systems copies, its copy beside the target must
// be private to its owner: it was created with mode 0644 under the umask,
// so the bytes of a private file were readable to every local user until
// the rename.
TEST_F(TempDir, MoveAcrossFileSystemsKeepsItsCopyPrivateUntilComplete) {
  ASSERT_NO_FATAL_FAILURE(MakeMoveFolders());
  const File source = Path("mnt/p");
  const File target = Path("out/p");

  const int status = RunWithATmpfsOn(mnt_, [&] {
    umask(022);
    std::ofstream((mnt_ + "/p").c_str(), std::ios::binary) << "private bytes";
    if (chmod((mnt_ + "/p").c_str(), 0640) != 0) return 16;
    return MoveHeldAtItsSource(source, target, out_ + "/.p.moving", [&] {
      struct stat st;
      return lstat((out_ + "/.p.moving").c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0600;
    });
  });
  if (status == kNoNamespace || status == 8) GTEST_SKIP() << "no private mount namespace or lease here";
  EXPECT_EQ(0, status) << "1: the copy was not private while the move waited, 2: no copy seen, 4: the move failed";
  struct stat st;
  ASSERT_EQ(0, lstat((out_ + "/p").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ("private bytes", Read(target));
  EXPECT_EQ(std::vector<std::string>{"p"}, NamesIn(out_));
}

// The copy of a move across file systems is written through the descriptor
// its exclusive creation returned. It was closed and opened again by its
// name, so a process writing in that folder could put a file of its own
// under the name in between and receive the bytes. Here the name is taken
// over while the move waits at its source: the file put there must not
// receive a byte, and the copy the move created holds them. The move then
// fails with its source kept: its rename would put the other file in the
// target's place (it went on, renamed that file over the target, deleted
// the source and reported success).
TEST_F(TempDir, MoveAcrossFileSystemsWritesOnlyIntoTheCopyItCreated) {
  ASSERT_NO_FATAL_FAILURE(MakeMoveFolders());
  const File source = Path("mnt/p");
  const File target = Path("out/p");
  const std::string copy = out_ + "/.p.moving";

  const int status = RunWithATmpfsOn(mnt_, [&] {
    std::ofstream((mnt_ + "/p").c_str(), std::ios::binary) << "secret bytes";
    int planted = -1;
    int failures = MoveHeldAtItsSource(source, target, copy, [&] {
      if (rename(copy.c_str(), (out_ + "/taken").c_str()) != 0) return false;
      planted = open(copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      return planted >= 0 && write(planted, "planted", 7) == 7;
    });
    char text[64];
    const ssize_t n = planted >= 0 ? pread(planted, text, sizeof(text), 0) : -1;
    if (std::string(text, n > 0 ? static_cast<size_t>(n) : 0) != "planted") failures |= 16;
    std::ifstream in((mnt_ + "/p").c_str(), std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) != "secret bytes") {
      failures |= 32;
    }
    return failures;
  });
  if (status == kNoNamespace || status == 8) GTEST_SKIP() << "no private mount namespace or lease here";
  EXPECT_EQ(4, status) << "4: the move failed (expected), 16: the planted file received bytes, 1: it could not "
                          "be planted, 2: no copy seen, 32: the source was not kept";
  EXPECT_EQ("secret bytes", Read(Path("out/taken")));
  EXPECT_EQ("planted", Read(Path("out/.p.moving")));
  EXPECT_EQ((std::vector<std::string>{".p.moving", "taken"}), NamesIn(out_)) << "the target was replaced";
}

// A copy replaces a symbolic link that stands at its target like any other
// target and never writes through it. Onto a dangling link it wrote the
// bytes to wherever the link pointed, creating that file, and left the link
// (reporting success), so anyone who can plant a link in a shared folder
// chose the file a copy wrote; onto a link to a folder it failed. The same
// holds when the source lies on another file system (a tmpfs of a private
// mount namespace; those cases are skipped where none can be made).
TEST_F(TempDir, CopyReplacesALinkAtItsTarget) {
  enum Destination { kMissing, kFile, kFolder };
  struct Case {
    const char* label;
    Destination destination;
    bool acrossFileSystems;
  };
  const Case cases[] = {
      {"dangling link", kMissing, false},           {"link to a file", kFile, false},
      {"link to a folder", kFolder, false},         {"dangling link, across file systems", kMissing, true},
      {"link to a file, across file systems", kFile, true},
  };
  ASSERT_EQ(0, mkdir(mnt_.c_str(), 0755));
  auto base = [&](size_t i) { return dir_ + "/case" + std::to_string(i); };
  auto sourceOf = [&](size_t i) {
    return File(S(((cases[i].acrossFileSystems ? mnt_ : base(i)) + "/source" + std::to_string(i)).c_str()));
  };
  const size_t count = sizeof(cases) / sizeof(cases[0]);
  for (size_t i = 0; i < count; ++i) {
    ASSERT_EQ(0, mkdir(base(i).c_str(), 0755));
    ASSERT_EQ(0, mkdir((base(i) + "/away").c_str(), 0755));
    const std::string destination = base(i) + "/away/d";
    if (cases[i].destination == kFile) Write(File(S(destination.c_str())), "precious");
    if (cases[i].destination == kFolder) {
      ASSERT_EQ(0, mkdir(destination.c_str(), 0755));
    }
    ASSERT_EQ(0, symlink(destination.c_str(), (base(i) + "/t").c_str()));
    if (!cases[i].acrossFileSystems) {
      Write(sourceOf(i), "copied bytes");
      EXPECT_TRUE(sourceOf(i).copyFileTo(File(S((base(i) + "/t").c_str())))) << cases[i].label;
    }
  }
  const int status = RunWithATmpfsOn(mnt_, [&] {
    int failures = 0;
    for (size_t i = 0; i < count; ++i) {
      if (!cases[i].acrossFileSystems) continue;
      std::ofstream(Utf8(sourceOf(i).getFullPathName()), std::ios::binary) << "copied bytes";
      if (!sourceOf(i).copyFileTo(File(S((base(i) + "/t").c_str())))) failures |= 1 << i;
    }
    return failures;
  });
  const bool across = status != kNoNamespace;
  if (across) {
    EXPECT_EQ(0, status) << "a bit for each case whose copy failed";
  }
  for (size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    if (c.acrossFileSystems && !across) continue;
    SCOPED_TRACE(c.label);
    struct stat st;
    ASSERT_EQ(0, lstat((base(i) + "/t").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is still there";
    EXPECT_EQ("copied bytes", Read(File(S((base(i) + "/t").c_str()))));
    const std::string destination = base(i) + "/away/d";
    switch (c.destination) {
      case kMissing:
        EXPECT_NE(0, lstat(destination.c_str(), &st)) << "the copy went through the link";
        break;
      case kFile:
        EXPECT_EQ("precious", Read(File(S(destination.c_str()))));
        break;
      case kFolder:
        EXPECT_TRUE(lstat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        EXPECT_EQ(std::vector<std::string>{}, NamesIn(destination));
        break;
    }
  }
  if (!across) GTEST_SKIP() << "no private mount namespace here for the cases across file systems";
}

// What a rename cannot replace is deleted first: an empty folder at the
// target of a file, a file at the target of a folder. The moves failed on
// one file system and across two. A folder cannot be copied across file
// systems, so there it fails with nothing deleted; a folder that is not
// empty is never deleted. The sources of the cases across file systems lie
// on a tmpfs of a private mount namespace (skipped where none can be made).
TEST_F(TempDir, MoveDeletesWhatARenameCannotReplace) {
  enum Kind { kFile, kEmptyFolder, kFullFolder };
  struct Case {
    const char* label;
    Kind source;
    Kind target;
    bool acrossFileSystems;
    bool moves;
  };
  const Case cases[] = {
      {"file onto an empty folder", kFile, kEmptyFolder, false, true},
      {"folder onto a file", kFullFolder, kFile, false, true},
      {"file onto a folder that is not empty", kFile, kFullFolder, false, false},
      {"file onto an empty folder, across file systems", kFile, kEmptyFolder, true, true},
      {"folder onto a file, across file systems", kFullFolder, kFile, true, false},
  };
  const size_t count = sizeof(cases) / sizeof(cases[0]);
  ASSERT_NO_FATAL_FAILURE(MakeMoveFolders());
  auto sourceOf = [&](size_t i) { return (cases[i].acrossFileSystems ? mnt_ : dir_) + "/s" + std::to_string(i); };
  auto targetOf = [&](size_t i) { return out_ + "/t" + std::to_string(i); };
  // Sources hold "source <i>" (in "inner" for a folder), targets "target <i>".
  auto make = [&](const std::string& path, Kind kind, const std::string& bytes) {
    if (kind == kFile) {
      std::ofstream(path, std::ios::binary) << bytes;
      return true;
    }
    if (mkdir(path.c_str(), 0755) != 0) return false;
    if (kind == kFullFolder) std::ofstream(path + "/inner", std::ios::binary) << bytes;
    return true;
  };
  // What a path holds: "f:<bytes>", "d:" plus the bytes of its "inner", or
  // "-" when it is missing.
  auto holds = [](const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return std::string("-");
    const bool folder = S_ISDIR(st.st_mode);
    std::ifstream in(folder ? path + "/inner" : path, std::ios::binary);
    return (folder ? "d:" : "f:") +
           std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  auto check = [&](size_t i, bool moved) {
    const Case& c = cases[i];
    const std::string source = "source " + std::to_string(i);
    const std::string target = "target " + std::to_string(i);
    const std::string sourceKind = c.source == kFile ? "f:" : "d:";
    const std::string targetKind = c.target == kFile ? "f:" : "d:";
    if (moved != c.moves) return false;
    if (c.moves) return holds(sourceOf(i)) == "-" && holds(targetOf(i)) == sourceKind + source;
    return holds(sourceOf(i)) == sourceKind + source &&
           holds(targetOf(i)) == targetKind + (c.target == kEmptyFolder ? "" : target);
  };
  for (size_t i = 0; i < count; ++i) {
    ASSERT_TRUE(make(targetOf(i), cases[i].target, "target " + std::to_string(i)));
    if (cases[i].acrossFileSystems) continue;
    SCOPED_TRACE(cases[i].label);
    ASSERT_TRUE(make(sourceOf(i), cases[i].source, "source " + std::to_string(i)));
    const bool moved = File(S(sourceOf(i).c_str())).moveFileTo(File(S(targetOf(i).c_str())));
    EXPECT_TRUE(check(i, moved)) << "moved: " << moved << ", source: " << holds(sourceOf(i))
                                 << ", target: " << holds(targetOf(i));
  }
  const int status = RunWithATmpfsOn(mnt_, [&] {
    int failures = 0;
    for (size_t i = 0; i < count; ++i) {
      if (!cases[i].acrossFileSystems) continue;
      if (!make(sourceOf(i), cases[i].source, "source " + std::to_string(i)) ||
          !check(i, File(S(sourceOf(i).c_str())).moveFileTo(File(S(targetOf(i).c_str()))))) {
        failures |= 1 << i;
      }
    }
    return failures;
  });
  if (status == kNoNamespace) GTEST_SKIP() << "no private mount namespace here for the cases across file systems";
  EXPECT_EQ(0, status) << "a bit for each case across file systems that went wrong";
  std::vector<std::string> targets;
  for (size_t i = 0; i < count; ++i) targets.push_back("t" + std::to_string(i));
  EXPECT_EQ(targets, NamesIn(out_)) << "a copy was left behind";
}

// Runs body in a child as a user that may write the folders but not a file
// it has made read-only: root passes every access check, so a root test
// takes a mount namespace of its own with a tmpfs on `folder` (writable by
// all) and becomes the unprivileged "nobody" (65534) before body runs; any
// other user runs body as itself in RunWithATmpfsOn. kNoNamespace where
// that cannot be arranged.
int RunUnprivilegedWithATmpfsOn(const std::string& folder, const std::function<int()>& body) {
  if (geteuid() != 0) return RunWithATmpfsOn(folder, body);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    alarm(30);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("vkx_file_test", folder.c_str(), "tmpfs", 0, "size=1m,mode=0777") != 0 || setgroups(0, nullptr) != 0 ||
        setgid(65534) != 0 || setuid(65534) != 0) {
      _exit(kNoNamespace);
    }
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A move across file systems copies only a source its user may write, as
// the last step deletes it: a read-only file in a folder its user may write
// was copied and its source deleted.
TEST_F(TempDir, MoveAcrossFileSystemsNeedsWriteAccessToTheSource) {
  ASSERT_NO_FATAL_FAILURE(MakeMoveFolders());
  ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
  ASSERT_EQ(0, chmod(out_.c_str(), 0777));
  const File source = Path("mnt/readonly");
  const File target = Path("out/readonly");

  const int status = RunUnprivilegedWithATmpfsOn(mnt_, [&] {
    std::ofstream((mnt_ + "/readonly").c_str(), std::ios::binary) << "kept bytes";
    if (chmod((mnt_ + "/readonly").c_str(), 0444) != 0 || source.hasWriteAccess()) return 16;
    int failures = source.moveFileTo(target) ? 1 : 0;
    std::ifstream in((mnt_ + "/readonly").c_str(), std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) != "kept bytes") {
      failures |= 2;
    }
    return failures;
  });
  if (status == kNoNamespace) GTEST_SKIP() << "no private mount namespace or unprivileged user here";
  EXPECT_EQ(0, status) << "1: the move succeeded, 2: the source was not kept, 16: the source was writable";
  EXPECT_EQ(std::vector<std::string>{}, NamesIn(out_));
}

// The last step of a move across file systems, the removal of the source,
// may fail where the source itself is writable: its folder forbids the
// unlink. The target that the copy replaced was already deleted then, and
// the copy was removed too, leaving the target's name empty. Now the old
// target stays aside until the source is gone and is put back, with
// nothing else left behind.
TEST_F(TempDir, MoveAcrossFileSystemsThatCannotRemoveItsSourceKeepsTheTarget) {
  ASSERT_NO_FATAL_FAILURE(MakeMoveFolders());
  ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
  ASSERT_EQ(0, chmod(out_.c_str(), 0777));
  const File source = Path("mnt/locked/s");
  const File target = Path("out/t");

  const int status = RunUnprivilegedWithATmpfsOn(mnt_, [&] {
    if (mkdir((mnt_ + "/locked").c_str(), 0755) != 0) return 16;
    std::ofstream((mnt_ + "/locked/s").c_str(), std::ios::binary) << "new bytes";
    std::ofstream((out_ + "/t").c_str(), std::ios::binary) << "old bytes";
    if (chmod((mnt_ + "/locked").c_str(), 0555) != 0 || !source.hasWriteAccess()) return 16;
    int failures = source.moveFileTo(target) ? 1 : 0;
    if (Read(target) != "old bytes") failures |= 2;
    if (Read(source) != "new bytes") failures |= 4;
    chmod((mnt_ + "/locked").c_str(), 0755);
    return failures;
  });
  if (status == kNoNamespace) GTEST_SKIP() << "no private mount namespace or unprivileged user here";
  EXPECT_EQ(0, status) << "1: the move succeeded, 2: the target was lost, 4: the source was lost, 16: no setting";
  EXPECT_EQ(std::vector<std::string>{"t"}, NamesIn(out_));
}

// A file moved across file systems onto a folder its user cannot list
// (another user's, mode 0711) that is not empty fails and keeps both: the
// folder is never replaced, nor left aside under another name.
TEST_F(TempDir, MoveAcrossFileSystemsOntoAFolderItCannotListKeepsIt) {
  ASSERT_NO_FATAL_FAILURE(MakeMoveFolders());
  ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
  ASSERT_EQ(0, chmod(out_.c_str(), 0777));
  ASSERT_EQ(0, mkdir((out_ + "/t").c_str(), 0755));
  Write(Path("out/t/inner"), "inner bytes");
  ASSERT_EQ(0, chmod((out_ + "/t").c_str(), 0711));
  const File source = Path("mnt/s");
  const File target = Path("out/t");

  const int status = RunUnprivilegedWithATmpfsOn(mnt_, [&] {
    std::ofstream((mnt_ + "/s").c_str(), std::ios::binary) << "new bytes";
    if (opendir((out_ + "/t").c_str()) != nullptr) return 16;
    int failures = source.moveFileTo(target) ? 1 : 0;
    if (Read(source) != "new bytes") failures |= 4;
    return failures;
  });
  if (status == kNoNamespace) GTEST_SKIP() << "no private mount namespace or unprivileged user here";
  EXPECT_EQ(0, status) << "1: the move succeeded, 4: the source was lost, 16: the folder could be listed";
  EXPECT_EQ("inner bytes", Read(Path("out/t/inner")));
  EXPECT_EQ(std::vector<std::string>{"t"}, NamesIn(out_));
}

// A folder that changes parent must be writable itself (its ".." entry
// changes), which the kernel checks after the kind of what holds the
// target: the move of a 0555 folder onto a file's name in another folder
// deleted the file before a rename that then failed (EACCES), and reported
// false with the file gone. Now the two names are exchanged in one step or
// nothing changes. Run as another user, who owns the folders, where root
// would pass every access check.
TEST_F(TempDir, MoveThatCannotReplaceItsTargetKeepsBoth) {
  ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
  ASSERT_EQ(0, mkdir(mnt_.c_str(), 0755));
  const File source = Path("mnt/from/d");
  const File target = Path("mnt/to/t");
  const int status = RunUnprivilegedWithATmpfsOn(mnt_, [&] {
    if (mkdir((mnt_ + "/from").c_str(), 0755) != 0 || mkdir((mnt_ + "/to").c_str(), 0755) != 0 ||
        mkdir((mnt_ + "/from/d").c_str(), 0755) != 0) {
      return 32;
    }
    std::ofstream((mnt_ + "/from/d/inner").c_str(), std::ios::binary) << "folder bytes";
    std::ofstream((mnt_ + "/to/t").c_str(), std::ios::binary) << "target bytes";
    if (chmod((mnt_ + "/from/d").c_str(), 0555) != 0) return 32;
    // A user whose access checks pass regardless (capabilities of a user
    // namespace) cannot show this.
    if (mkdir((mnt_ + "/from/d/probe").c_str(), 0755) == 0) return kNoNamespace;
    int failures = source.moveFileTo(target) ? 1 : 0;
    std::ifstream file((mnt_ + "/to/t").c_str(), std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()) != "target bytes") {
      failures |= 2;
    }
    std::ifstream inner((mnt_ + "/from/d/inner").c_str(), std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(inner), std::istreambuf_iterator<char>()) != "folder bytes") {
      failures |= 4;
    }
    if (NamesIn(mnt_ + "/to") != std::vector<std::string>{"t"} ||
        NamesIn(mnt_ + "/from") != std::vector<std::string>{"d"}) {
      failures |= 8;
    }
    return failures;
  });
  if (status == kNoNamespace) GTEST_SKIP() << "no private mount namespace or unprivileged user here";
  EXPECT_EQ(0, status) << "1: the move succeeded, 2: the file was not kept, 4: the folder was not kept, "
                          "8: other names appeared or vanished, 32: the case could not be set up";
}

// A hard link of the source at the target is another directory entry, and a
// target like any other: after a move only the target's name is left, with
// the bytes (rename of one file onto another of its names does nothing, and
// both names stayed); after a copy the two names are two files, so writing
// the copy leaves the source as it was (they still shared one file).
TEST_F(TempDir, HardLinkAtTheTargetIsReplaced) {
  const File source = Path("f");
  const File target = Path("g");
  for (int move = 0; move < 2; ++move) {
    SCOPED_TRACE(move ? "move" : "copy");
    Write(source, "the bytes");
    ASSERT_EQ(0, link((dir_ + "/f").c_str(), (dir_ + "/g").c_str()));
    EXPECT_TRUE(move ? source.moveFileTo(target) : source.copyFileTo(target));
    EXPECT_EQ("the bytes", Read(target));
    struct stat st;
    ASSERT_EQ(0, stat((dir_ + "/g").c_str(), &st));
    EXPECT_EQ(1u, st.st_nlink);
    if (move) {
      EXPECT_FALSE(source.exists());
    } else {
      Write(target, "written in place");
      EXPECT_EQ("the bytes", Read(source));
      ASSERT_EQ(0, unlink((dir_ + "/g").c_str()));
    }
  }
  EXPECT_EQ(std::vector<std::string>{"g"}, NamesIn(dir_));
}

// Stands for another user with write access to a folder: each new regular
// file there whose name contains `mark` is moved aside (to "aside<n>") and a
// symbolic link to `victim` put under its name, until the object ends.
class RenameSwapper {
 public:
  RenameSwapper(const std::string& folder, const std::string& mark, const std::string& victim)
      : folder_(folder), mark_(mark), victim_(victim) {
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0 && inotify_add_watch(watch_, folder.c_str(), IN_CREATE) >= 0) {
      thread_ = std::thread([this] { Run(); });
    }
  }
  ~RenameSwapper() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (watch_ >= 0) close(watch_);
  }
  RenameSwapper(const RenameSwapper&) = delete;
  RenameSwapper& operator=(const RenameSwapper&) = delete;

  bool watching() const { return thread_.joinable(); }
  int swaps() const { return swaps_; }

 private:
  void Run() {
    alignas(struct inotify_event) char events[8192];
    while (!stop_) {
      struct pollfd p = {watch_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = read(watch_, events, sizeof(events));
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
        const std::string name = e->len > 0 ? e->name : "";
        const std::string path = folder_ + "/" + name;
        struct stat st;
        if (name.find(mark_) == std::string::npos || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (rename(path.c_str(), (folder_ + "/aside" + std::to_string(next_++)).c_str()) == 0 &&
            symlink(victim_.c_str(), path.c_str()) == 0) {
          ++swaps_;
        }
      }
    }
  }
  const std::string folder_;
  const std::string mark_;
  const std::string victim_;
  int watch_ = -1;
  int next_ = 0;
  std::atomic<int> swaps_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A rename by name cannot tell whose file it moves: another user who moves
// the temporary file of a replacement, or the copy of a move across file
// systems, aside and puts a link under its name between the write and the
// rename had the link renamed over the target, and both reported success
// (the move deleting its source). Under such a user, neither may report
// success unless the target is a file holding the bytes, and a move that
// fails keeps its source. The moves' sources lie on a tmpfs of a private
// mount namespace (skipped where none can be made).
TEST_F(TempDir, RenameSwapsNeverPassForSuccess) {
  constexpr int kTries = 200;
  ASSERT_NO_FATAL_FAILURE(MakeMoveFolders());
  const std::string victim = dir_ + "/victim";
  Write(File(S(victim.c_str())), "victim bytes");
  ASSERT_EQ(0, mkdir((dir_ + "/replaced").c_str(), 0755));
  const File target = Path("replaced/t.txt");
  // Whether path is a regular file holding bytes.
  auto holds = [](const std::string& path, const std::string& bytes) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == bytes;
  };
  {
    RenameSwapper swapper(dir_ + "/replaced", "_temp", victim);
    ASSERT_TRUE(swapper.watching());
    int replaced = 0;
    for (int i = 0; i < kTries; ++i) {
      unlink((dir_ + "/replaced/t.txt").c_str());
      Write(target, "old");
      const std::string bytes = "new " + std::to_string(i);
      if (target.replaceWithData(bytes.data(), bytes.size())) {
        ++replaced;
        ASSERT_TRUE(holds(dir_ + "/replaced/t.txt", bytes)) << "try " << i << " reported success";
      }
    }
    RecordProperty("replacements_swapped", swapper.swaps());
    RecordProperty("replacements_reported", replaced);
  }
  EXPECT_EQ("victim bytes", Read(File(S(victim.c_str()))));

  const int status = RunWithATmpfsOn(mnt_, [&] {
    RenameSwapper swapper(out_, ".moving", victim);
    if (!swapper.watching()) return 64;
    int failures = 0;
    for (int i = 0; i < kTries && failures == 0; ++i) {
      const std::string bytes = "moved " + std::to_string(i);
      std::ofstream((mnt_ + "/s").c_str(), std::ios::binary) << bytes;
      unlink((out_ + "/t").c_str());
      if (Path("mnt/s").moveFileTo(Path("out/t"))) {
        if (!holds(out_ + "/t", bytes)) failures |= 1;
        if (Path("mnt/s").exists()) failures |= 2;
      } else if (!holds(mnt_ + "/s", bytes)) {
        failures |= 4;
      }
    }
    return failures;
  });
  if (status == kNoNamespace) GTEST_SKIP() << "no private mount namespace here for the moves";
  EXPECT_EQ(0, status) << "1: a move reported success with another file at the target, 2: with its source left, "
                          "4: a failed move lost its source";
  EXPECT_EQ("victim bytes", Read(File(S(victim.c_str()))));
}

// Runs `body` in a child process whose files may grow to 10 bytes at most
// (the signal a write past that would send is ignored there): the child's
// exit status, the value `body` returned (64: no limit could be set), or -1
// when it did not exit within 30 s or at all.
int ExitOfChildWithTenByteFiles(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    alarm(30);
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {10, 10};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(64);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// An append reports true only when every byte reached the file: the bytes
// sat in the stream's buffer and the write that failed later went unseen,
// so appends past a file-size limit and onto a full device returned true.
// The bytes that landed stay. A device that cannot be synced takes an
// append whole (the null device).
TEST_F(TempDir, AppendsReportBytesThatNeverLanded) {
  Write(Path("data"), "12345678");
  Write(Path("text"), "1234567");
  const int failures = ExitOfChildWithTenByteFiles([&] {
    int bits = 0;
    if (Path("data").appendData("abcde", 5)) bits |= 1;
    if (Path("text").appendText(S("abcde"))) bits |= 2;
    if (Path("data").appendData("x", 1)) bits |= 4;  // nothing lands
    return bits;
  });
  EXPECT_EQ(0, failures) << "a bit for each append past the limit that reported success (-1: no exit)";
  EXPECT_EQ("12345678ab", Read(Path("data")));
  EXPECT_EQ("1234567abc", Read(Path("text")));

  EXPECT_FALSE(File(S("/dev/full")).appendData("abc", 3));
  EXPECT_FALSE(File(S("/dev/full")).appendText(S("abc")));
  EXPECT_TRUE(File(S("/dev/null")).appendData("abc", 3));
  EXPECT_TRUE(File(S("/dev/null")).appendText(S("abc")));
}

// A copy writes a new file beside its target and renames it over the
// target only once complete: a copy that fails part-way (here past a
// file-size limit) leaves the target as it was and no file of its own. The
// target was deleted before the copy was written, so such a copy lost it.
TEST_F(TempDir, CopyThatFailsKeepsItsTarget) {
  ASSERT_EQ(0, mkdir((dir_ + "/tree").c_str(), 0755));
  ASSERT_EQ(0, mkdir((dir_ + "/copy").c_str(), 0755));
  const std::string big(100, 'x');
  Write(Path("big"), big);
  Write(Path("tree/big"), big);
  struct Case {
    const char* name;
    std::function<bool()> copy;
    const char* target;
  } cases[] = {
      {"copyFileTo", [&] { return Path("big").copyFileTo(Path("target")); }, "target"},
      {"copyDirectoryTo", [&] { return Path("tree").copyDirectoryTo(Path("copy")); }, "copy/big"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(Path(c.target), "precious");
    const std::vector<std::string> before = NamesIn(Utf8(Path(c.target).getParentDirectory().getFullPathName()));
    EXPECT_EQ(0, ExitOfChildWithTenByteFiles([&] { return c.copy() ? 1 : 0; }))
        << "1: the copy reported success; -1: no exit";
    EXPECT_EQ("precious", Read(Path(c.target)));
    EXPECT_EQ(before, NamesIn(Utf8(Path(c.target).getParentDirectory().getFullPathName())));
  }
}

// The bytes of a copy may be the user's own. Where the file system offers
// unnamed files, the copy has no name while it is written (it is created
// with its final mode, which a chmod after would have to narrow first), and
// it gets its name once complete; then its mode is 0644 under the umask.
TEST_F(TempDir, CopyInProgressIsPrivate) {
  const int probe = open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (probe < 0) GTEST_SKIP() << "no unnamed files on this file system";
  close(probe);
  Write(Path("target"), "old");
  std::vector<std::string> whileWritten;
  const bool copied = privt::replaceWithCopy(Path("target"), [&](FileOutputStream& out) {
    whileWritten = NamesIn(dir_);
    out.write("new", 3);
    out.flush();
    return out.getStatus().wasOk();
  });
  ASSERT_TRUE(copied);
  EXPECT_EQ(std::vector<std::string>{"target"}, whileWritten) << "the copy had a name while it was written";
  EXPECT_EQ("new", Read(Path("target")));
  struct stat st;
  ASSERT_EQ(0, stat(Utf8(Path("target").getFullPathName()).c_str(), &st));
  EXPECT_EQ(privt::finishedFileMode(), st.st_mode & 0777);
  EXPECT_EQ(std::vector<std::string>{"target"}, NamesIn(dir_));
}

TEST_F(TempDir, CreateAndDelete) {
  const File deep = Path("x/y/z.txt");
  EXPECT_TRUE(deep.create().wasOk());
  EXPECT_TRUE(deep.existsAsFile());
  EXPECT_FALSE(Path("x").deleteFile());  // not empty
  EXPECT_TRUE(deep.deleteFile());
  EXPECT_TRUE(deep.deleteFile());
  const File plain = Path("plain");
  Write(plain, "p");
  Result r = plain.getChildFile(S("sub")).createDirectory();
  EXPECT_TRUE(r.failed());
  EXPECT_EQ("File exists", Utf8(r.getErrorMessage()));
  EXPECT_EQ("Unknown Error", Utf8(Result::fail(String()).getErrorMessage()));
}

TEST_F(TempDir, OutputStreamAppendsAndRetriesNothingLost) {
  const File f = Path("log");
  Write(f, "0123456789");
  {
    FileOutputStream out(f, 0);
    ASSERT_TRUE(out.isOpen());
    EXPECT_EQ(10, out.getPosition());
    EXPECT_TRUE(out.write("abc", 3));
    EXPECT_TRUE(out.write("", 0));
  }
  EXPECT_EQ("0123456789abc", Read(f));
  {
    FileOutputStream buffered(f, 8);
    buffered.write("123", 3);
    buffered.write("4567", 4);
    EXPECT_EQ("0123456789abc", Read(f));  // still buffered
    buffered.write("8", 1);
    EXPECT_EQ("0123456789abc1234567", Read(f));
  }
  EXPECT_EQ("0123456789abc12345678", Read(f));
  std::unique_ptr<FileOutputStream> missing(Path("nodir/x").createOutputStream(0));
  EXPECT_EQ(nullptr, missing);
  FileOutputStream failed(Path("nodir/x"), 0);
  EXPECT_EQ("No such file or directory", Utf8(failed.getStatus().getErrorMessage()));
  EXPECT_FALSE(failed.write("a", 1));
}

TEST_F(TempDir, NoFollowRefusesLinks) {
  const File target = Path("target");
  Write(target, "secret");
  const File link = Path("link");
  ASSERT_EQ(0, symlink(Utf8(target.getFullPathName()).c_str(), Utf8(link.getFullPathName()).c_str()));
  FileOutputStream out(link, 0, true);
  EXPECT_FALSE(out.isOpen());
  FileInputStream in(link, true);
  EXPECT_FALSE(in.isOpen());
  FileOutputStream dir(File(S(dir_.c_str())), 0, true);
  EXPECT_FALSE(dir.isOpen());
  EXPECT_EQ("secret", Read(target));
}

TEST_F(TempDir, InputStreamClampsAndTruncate) {
  const File f = Path("in");
  Write(f, "abcdef");
  FileInputStream in(f);
  ASSERT_TRUE(in.isOpen());
  EXPECT_TRUE(in.setPosition(100));
  EXPECT_EQ(6, in.getPosition());
  char buf[4];
  EXPECT_EQ(0, in.read(buf, 4));
  EXPECT_TRUE(in.isExhausted());
  in.setPosition(2);
  EXPECT_EQ(4, in.read(buf, 4));
  EXPECT_EQ("cdef", std::string(buf, 4));

  const File g = Path("fresh");
  FileOutputStream out(g, 0);
  out.write("12345", 5);
  EXPECT_TRUE(out.truncate().wasOk());
  EXPECT_EQ(5, g.getSize());
}

}  // namespace
}  // namespace VKX

namespace VKX {
namespace {

TEST(FileNamesTest, ExtensionsAndLegalNames) {
  struct Case {
    const char* path;
    const char* suffixes;
    bool has;
  };
  const Case cases[] = {
      {"/d/file", "", true},   {"/d/a.txt", "", false},      {"/d/a.PNG", "jpg; png", true},
      {"/d/file", "txt;", true}, {"/d/a.txt", ".TXT", true}, {"/d/atxt", "txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.suffixes);
    EXPECT_EQ(c.has, File(S(c.path)).hasFileExtension(S(c.suffixes)));
  }
  EXPECT_EQ("/d/a.b", Utf8(File(S("/d/a.b.c")).withFileExtension(String()).getFullPathName()));
  EXPECT_EQ("/d/a.b.log", Utf8(File(S("/d/a.b.c")).withFileExtension(S("log")).getFullPathName()));
  EXPECT_EQ("C:ab", Utf8(File::createLegalPathName(S("C:a:b"))));
  const std::string longName = std::string(136, 'n') + ".txt";
  const std::string legal = Utf8(File::createLegalFileName(S(longName.c_str())));
  EXPECT_EQ(128u, legal.size());
  EXPECT_EQ(".txt", legal.substr(124));
  std::string dotEarly = std::string(140, 'm');
  dotEarly[20] = '.';
  EXPECT_EQ(dotEarly.substr(0, 128), Utf8(File::createLegalFileName(S(dotEarly.c_str()))));
  EXPECT_EQ("ab", Utf8(File::createLegalFileName(S("a/\\b"))));
  // The name is only read: a string over the caller's units stays over them.
  const unsigned short units[] = {'a', '/', 'b', 'X'};
  const String raw = String::fromRawData(reinterpret_cast<const UnicodeChar*>(units), 3);
  EXPECT_EQ("ab", Utf8(File::createLegalFileName(raw)));
  EXPECT_EQ(reinterpret_cast<const UnicodeChar*>(units), raw.constData());
}

TEST(FileNamesTest, SizeDescriptions) {
  struct Case {
    long long bytes;
    const char* text;
  };
  const Case cases[] = {{0, "0 bytes"},        {1, "1 byte"},          {1023, "1023 bytes"},   {1024, "1.0 KB"},
                        {1536, "1.5 KB"},      {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {1073741824, "1.0 GB"}};
  auto check = [&cases](const std::string& locale) {
    for (const Case& c : cases) {
      SCOPED_TRACE(locale + " " + std::to_string(c.bytes));
      EXPECT_EQ(c.text, Utf8(File::descriptionOfSizeInBytes(c.bytes)));
    }
  };
  check("C");
  // The same texts whatever decimal point the user's locale has.
  GeneratedLocales locales;
  if (!locales.skipReason().empty()) GTEST_SKIP() << locales.skipReason();
  for (const std::string& name : locales.names()) {
    ASSERT_TRUE(locales.use(name)) << name;
    check(name);
  }
}

TEST_F(TempDir, ContentsTimesAndComparison) {
  const File f = Path("lines");
  Write(f, "a\r\nb\r\rc");
  StringList lines;
  f.readLines(lines);
  ASSERT_EQ(4, lines.size());
  EXPECT_EQ("a", Utf8(lines.at(0)));
  EXPECT_EQ("b", Utf8(lines.at(1)));
  EXPECT_EQ("", Utf8(lines.at(2)));
  EXPECT_EQ("c", Utf8(lines.at(3)));
  ByteArray data;
  EXPECT_TRUE(f.loadFileAsData(data));
  EXPECT_EQ(7, data.size());

  EXPECT_TRUE(Path("none").appendData("", 0));
  EXPECT_FALSE(Path("none").exists());
  EXPECT_TRUE(Path("app").appendData("xy", 2));
  EXPECT_TRUE(Path("app").appendText(S("z")));
  EXPECT_EQ("xyz", Read(Path("app")));

  EXPECT_TRUE(f.setLastModificationTime(Time(1999)));
  EXPECT_EQ(1000, f.getLastModificationTime().toMilliseconds());

  Write(Path("e1"), "");
  Write(Path("e2"), "");
  Write(Path("x1"), "abc");
  Write(Path("x2"), "abd");
  EXPECT_TRUE(Path("e1").hasIdenticalContentTo(Path("e2")));
  EXPECT_FALSE(Path("x1").hasIdenticalContentTo(Path("x2")));
  EXPECT_TRUE(Path("x1").copyFileTo(Path("x3")));
  EXPECT_TRUE(Path("x1").hasIdenticalContentTo(Path("x3")));

  EXPECT_GT(Path("a/b/c/d/e").getBytesFreeOnVolume(), 0);
  EXPECT_EQ(0, Path("a/b/c/d/e/f").getBytesFreeOnVolume());
}

}  // namespace
}  // namespace VKX
