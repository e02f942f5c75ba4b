#include "common/io/file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/io/file_stream.h"
#include "common/text/string_conversion.h"
#include "common/text/string_list.h"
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
  testing_temp::TempDir temp_{"vkx_file_test_"};
  std::string dir_ = temp_.path();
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

// A copy or move onto the very same file reached through another path (a
// folder alias, a hard link, a "./" step, a link as the source) must leave it
// as it is and report success, as a copy onto its own path does: the paths
// differ as text, but deleting the target would delete the source.
TEST_F(TempDir, CopyAndMoveOntoTheSameFileThroughAnotherPathKeepIt) {
  struct Case {
    const char* name;
    const char* source;  // below the case's folder; the file kept is "d/f"
    const char* target;
  };
  const Case cases[] = {
      {"folder symlink alias", "d/f", "alias/f"},
      {"hard link", "d/f", "d/g"},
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
      EXPECT_TRUE(move ? source.moveFileTo(target) : source.copyFileTo(target));
      struct stat after;
      if (stat((base + "/d/f").c_str(), &after) != 0) {
        ADD_FAILURE() << "the source is gone";
        break;
      }
      EXPECT_EQ(before.st_ino, after.st_ino);
      EXPECT_EQ(2u, after.st_nlink);
      EXPECT_EQ("keep me", Read(kept));
    }
  }
}

// Makes this process the only one in a user and mount namespace of its own
// (its ids mapped to themselves, so that it may create files on a file
// system mounted there) with nothing shared back. False where that is not
// allowed.
bool EnterPrivateMountNamespace() {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  auto put = [](const char* file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.close();
    return !out.fail();
  };
  return put("/proc/self/setgroups", "deny") &&
         put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
         put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1") &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Exit status of a child that runs body in a private mount namespace
// (bounded to 30 s): body's result, kNoNamespace where none can be made
// (body returns it too when a mount it needs is refused), -1 when the child
// did not run or end.
constexpr int kNoNamespace = 77;
int RunInPrivateMountNamespace(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    alarm(30);
    _exit(EnterPrivateMountNamespace() ? body() : kNoNamespace);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Renaming across two mounts of the same folder fails with EXDEV, and a move
// that then copied over the target and deleted the source removed the only
// copy. Runs in a private user and mount namespace; skipped where none can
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
    return source.moveFileTo(target) ? 0 : 1;
  });
  if (status == kNoNamespace) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(0, status);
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
  const std::string out = dir_ + "/out";
  const std::string mnt = dir_ + "/mnt";
  const std::string elsewhere = dir_ + "/elsewhere";
  ASSERT_EQ(0, mkdir(out.c_str(), 0755));
  ASSERT_EQ(0, mkdir(mnt.c_str(), 0755));
  Write(Path("out/g"), "old target");
  Write(Path("out/.g.moving"), "unrelated");
  ASSERT_EQ(0, symlink(elsewhere.c_str(), (out + "/.k.moving").c_str()));
  const File sourceG(S((mnt + "/g").c_str()));
  const File sourceK(S((mnt + "/k").c_str()));
  const File sourceM(S((mnt + "/m").c_str()));

  const int status = RunInPrivateMountNamespace([&] {
    if (mount("vkx_move_test", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) return kNoNamespace;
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
    ASSERT_EQ(0, lstat((out + "/" + name).c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0644 & ~mask, st.st_mode & 07777);
    EXPECT_EQ(std::string("from ") + name, Read(Path((std::string("out/") + name).c_str())));
  }
  EXPECT_EQ("unrelated", Read(Path("out/.g.moving")));
  char text[4096];
  const ssize_t n = readlink((out + "/.k.moving").c_str(), text, sizeof(text));
  EXPECT_EQ(elsewhere, std::string(text, n > 0 ? static_cast<size_t>(n) : 0));
  struct stat st;
  EXPECT_NE(0, lstat(elsewhere.c_str(), &st)) << "the link was followed";
  // Nothing left behind: the two targets and the two planted names only.
  DIR* folder = opendir(out.c_str());
  ASSERT_NE(nullptr, folder);
  std::vector<std::string> names;
  while (const dirent* e = readdir(folder)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(folder);
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{".g.moving", ".k.moving", "g", "k"}), names);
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
