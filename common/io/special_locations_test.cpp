// Special locations and free names of VKX::File.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "common/io/file.h"
#include "common/io/unique_names.h"
#include "testing/child_process/forked_child.h"
#include "testing/vkx/scratch_dir.h"

namespace VKX {
namespace {

class UniqueNameTest : public ScratchDir {};

// Apart from "free", a row first takes its own wanted name, so a number has to be added. A name
// ending in a digit is expected to get the number in brackets, since "x1" with a bare 2 would read
// as x12. A closing "(3)" is counted up to "(4)", and empty brackets count as 0. Brackets that
// hold a letter, or have nothing before them, are plain text and gain a second pair.
TEST_F(UniqueNameTest, TakenNamesGainNumbers) {
  struct Case {
    const char* prefix;
    const char* suffix;
    bool bracketed;
    const char* expected;
  };
  const Case cases[] = {
      {"a", ".txt", false, "a2.txt"},
      {"x1", ".txt", false, "x1(2).txt"},
      {"x1", ".log", false, "x1(2).log"},
      {"doc(3)", ".txt", false, "doc(4).txt"},
      {"doc()", ".txt", false, "doc(1).txt"},
      {"report(1a)", ".txt", false, "report(1a)(2).txt"},
      {"report(12)", ".txt", false, "report(13).txt"},
      {"(5)", ".txt", false, "(5)(2).txt"},
      {"a", ".txt", true, "a(2).txt"},
      {"big(99999999999)", "", false, "big(1)"},  // outside 32 bits: counts from 0
      {"free", ".txt", false, "free.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + c.suffix);
    // The rows share one folder and files written by earlier rows stay there, so a new row must
    // not expect a name that another row writes. "free" is left unwritten to show that an unused
    // name comes back unchanged.
    if (std::string(c.prefix) != "free") Write(std::string(c.prefix) + c.suffix, "");
    const File got = File(S(dir_)).getNonexistentChildFile(S(c.prefix), S(c.suffix), c.bracketed);
    EXPECT_EQ(P(c.expected), Utf8(got.getFullPathName()));
  }
  // The count goes on past names taken in between.
  Write("a2.txt", "");
  // a.txt is still there from the table, so with a2.txt also taken the first free number is 3.
  EXPECT_EQ(P("a3.txt"), Utf8(File(S(dir_)).getNonexistentChildFile(S("a"), S(".txt"), false).getFullPathName()));
}

// A name not in use is its own answer. Once a.txt exists, the flag alone decides between "a2.txt"
// and "a(2).txt".
TEST_F(UniqueNameTest, Siblings) {
  EXPECT_EQ(P("missing.txt"), Utf8(F("missing.txt").getNonexistentSibling(false).getFullPathName()));
  Write("a.txt", "");
  EXPECT_EQ(P("a2.txt"), Utf8(F("a.txt").getNonexistentSibling(false).getFullPathName()));
  EXPECT_EQ(P("a(2).txt"), Utf8(F("a.txt").getNonexistentSibling(true).getFullPathName()));
}

TEST(SpecialLocationTest, FixedAndUnknownLocations) {
  // Values that stand for no location, above or below the range, must give a null path, which is
  // not the same as the empty path of an empty HOME below.
  EXPECT_TRUE(File::getSpecialLocation(static_cast<File::SpecialLocationType>(15)).getFullPathName().isNull());
  EXPECT_TRUE(File::getSpecialLocation(static_cast<File::SpecialLocationType>(-1)).getFullPathName().isNull());
  EXPECT_EQ("/var", Utf8(File::getSpecialLocation(File::systemDataFolder).getFullPathName()));
  EXPECT_EQ("/var", Utf8(File::getSpecialLocation(File::systemDocumentsFolder).getFullPathName()));
  EXPECT_EQ("/usr", Utf8(File::getSpecialLocation(File::systemApplicationsFolder).getFullPathName()));
  const File temp = File::getSpecialLocation(File::tempFolder);
  // Only that it is a directory is checked, since the path itself is not fixed.
  EXPECT_TRUE(temp.isDirectory());
}

TEST(SpecialLocationTest, HomeFolder) {
  {
    // The braces end this object's life before the next block sets HOME again, so the two values
    // do not mix.
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ("/home/someone", Utf8(File::getSpecialLocation(File::homeFolder).getFullPathName()));
  }
  {
    // A HOME that is set but empty still counts as set: the path is empty, not null, and the
    // account record is not consulted.
    ScopedEnv home("HOME", "");
    const File f = File::getSpecialLocation(File::homeFolder);
    EXPECT_TRUE(f.getFullPathName().isEmpty());
    EXPECT_FALSE(f.getFullPathName().isNull());
  }
}

// Without HOME the home folder comes from the account record, however long
// it is: a record past 4 KiB (a long comment field) gave no home folder, the
// fixed buffer it was read into being too small. The same holds for "~" and
// "~name" at the start of a path. The record is put in place in a private
// mount namespace; skipped where none can be made.
class AccountRecordTest : public ScratchDir {};

TEST_F(AccountRecordTest, HomeFolderFromALongAccountRecord) {
  const std::string scratch = P("passwd");
  // The checks return a number instead of using EXPECT, because a gtest failure recorded in a
  // forked child does not reach the parent's result. Each number names the check that failed.
  const int status = testing_child::RunInPrivateMountNamespace([&] {
    // The record carries the running user's id as well as a name of its own, so lookups by id and
    // by name must both end at the same home.
    const std::string passwd = testing_child::PasswdWithRecord(getuid(), "vkxlong", "/vkx/long/home", 6000);
    if (!testing_child::BindFileOver("/etc/passwd", passwd, scratch)) return testing_child::kNoNamespace;
    // HOME would win over the account record, so it has to be gone before the first lookup.
    unsetenv("HOME");
    const std::string home = Utf8(File::getSpecialLocation(File::homeFolder).getFullPathName());
    if (home != "/vkx/long/home") return home.empty() ? 1 : 2;
    if (Utf8(File::getHomeDirectory().getFullPathName()) != "/vkx/long/home") return 3;
    if (Utf8(File::parseAbsolutePath(S("~/a"))) != "/vkx/long/home/a") return 4;
    if (Utf8(File::parseAbsolutePath(S("~vkxlong/b"))) != "/vkx/long/home/b") return 5;
    return 0;
  });
  // This status also comes back when the bind over /etc/passwd fails. It must be handled before
  // the comparison with 0, or a machine without namespaces would report a failure.
  if (status == testing_child::kNoNamespace) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(0, status) << "1: no home folder; 2: another home folder; 3: getHomeDirectory; 4: \"~/a\"; "
                          "5: \"~vkxlong/b\"";
}

TEST(SpecialLocationTest, ExecutableIsTheRunningImage) {
  char self[4096];
  // readlink() writes no terminating zero, so one byte of the array is held back for the zero set
  // at index n.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const File kinds[] = {File::getSpecialLocation(File::executableFile),
                        File::getSpecialLocation(File::applicationFile),
                        File::getSpecialLocation(File::launchedExecutableFile),
                        File::getSpecialLocation(File::hostExecutableFile)};
  for (const File& f : kinds) EXPECT_EQ(self, Utf8(f.getFullPathName()));
  // With vk_argv set, the launched executable follows argv[0], and a relative one is joined to the
  // working directory.
  const char* argv[] = {"relative/prog", nullptr};
  vk_argv = argv;
  vk_argc = 1;
  const File launched = File::getSpecialLocation(File::launchedExecutableFile);
  // The globals point at an array local to this test, so they are cleared as soon as the lookup is
  // done and before anything else could follow them.
  vk_argv = nullptr;
  vk_argc = 0;
  EXPECT_EQ(Utf8(File::getCurrentWorkingDirectory().getFullPathName()) + "/relative/prog",
            Utf8(launched.getFullPathName()));
}

// EXECUTABLE_PROBE_PATH: testdata/executable_probe.cpp, built beside this test.
TEST(SpecialLocationTest, ExecutablePathIsAbsoluteWhenStartedThroughPath) {
  const std::string probe = EXECUTABLE_PROBE_PATH;
  const std::string folder = probe.substr(0, probe.rfind('/'));
  const std::string name = probe.substr(probe.rfind('/') + 1);
  // The shell finds the probe by its bare name through PATH, so argv[0] holds no folder. Starting
  // in "/" makes a path wrongly built from the working directory differ from the real one.
  const std::string command = "cd / && PATH='" + folder + "' " + name;
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, out);
  char line[4096] = {0};
  ASSERT_NE(nullptr, fgets(line, sizeof(line), out));
  EXPECT_EQ(0, pclose(out));
  char resolved[4096];
  // The expected path is resolved first, since the build folder may be reached through symbolic
  // links. The probe ends its line with a newline, hence the one added below.
  ASSERT_NE(nullptr, realpath(probe.c_str(), resolved));
  EXPECT_EQ(std::string(resolved) + "\n", line);
}

class XdgTest : public ScratchDir {};

TEST(XdgLineTest, FolderFromALine) {
  struct Case {
    const char* line;
    const char* key;
    bool matches;
    const char* folder;
  };
  // $HOME is replaced as plain text, so "/abs/$HOME" gives "/abs//h" with both slashes kept, and
  // "$home" is left alone. Only the first "=" splits the line. A key without "=" still matches but
  // gives a null folder, while an empty value gives an empty one.
  const Case cases[] = {
      {"XDG_MUSIC_DIR=\"$HOME/Music\"", "XDG_MUSIC_DIR", true, "/h/Music"},
      {"  XDG_MUSIC_DIR = '$HOME/My Music' ", "XDG_MUSIC_DIR", true, "/h/My Music"},
      {"XDG_MUSIC_DIR=/abs/$HOME", "XDG_MUSIC_DIR", true, "/abs//h"},
      {"XDG_MUSIC_DIR=\"\"", "XDG_MUSIC_DIR", true, ""},
      {"XDG_MUSIC_DIR", "XDG_MUSIC_DIR", true, nullptr},
      {"# XDG_MUSIC_DIR=\"$HOME/x\"", "XDG_MUSIC_DIR", false, nullptr},
      {"XDG_VIDEOS_DIR=\"$HOME/v\"", "XDG_MUSIC_DIR", false, nullptr},
      {"XDG_MUSIC_DIR=\"a=b\"", "XDG_MUSIC_DIR", true, "a=b"},
      {"XDG_MUSIC_DIR=\"", "XDG_MUSIC_DIR", true, ""},
      {"XDG_MUSIC_DIR=$home/x", "XDG_MUSIC_DIR", true, "$home/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The starting text shows whether a line that does not match leaves the caller's string as it
    // was.
    String folder = S("untouched");
    EXPECT_EQ(c.matches, privt::xdgUserDirFromLine(S(c.line), S(c.key), S("/h"), &folder));
    if (!c.matches) {
      EXPECT_EQ("untouched", Utf8(folder));
    } else if (c.folder == nullptr) {
      EXPECT_TRUE(folder.isNull());
    } else {
      EXPECT_EQ(c.folder, Utf8(folder));
    }
  }
}

TEST_F(XdgTest, LocationsFollowTheUserDirsFile) {
  ScopedEnv home("HOME", dir_.c_str());
  MakeDir(".config");
  MakeDir("Muziek");
  MakeDir("Bureau");
  // Music has two lines, the first naming a folder that is not made, and the second must be the
  // result. Pictures names only a missing folder and documents has no line, so both fall back to
  // the home folder itself.
  Write(".config/user-dirs.dirs",
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
        "XDG_MUSIC_DIR=\"$HOME/Missing\"\n"
        "XDG_MUSIC_DIR=\"$HOME/Muziek\"\n"
        "XDG_PICTURES_DIR=\"$HOME/Nowhere\"\n");
  EXPECT_EQ(P("Bureau"), Utf8(File::getSpecialLocation(File::desktopFolder).getFullPathName()));
  EXPECT_EQ(P("Muziek"), Utf8(File::getSpecialLocation(File::musicFolder).getFullPathName()));
  EXPECT_EQ(dir_, Utf8(File::getSpecialLocation(File::picturesFolder).getFullPathName()));  // fallback ~
  EXPECT_EQ(dir_, Utf8(File::getSpecialLocation(File::documentsFolder).getFullPathName()));
}

// Only a regular file is read as the user-dirs file: a FIFO under its name
// held the lookup in its open for ever.
TEST_F(XdgTest, UserDirsFileThatIsNoRegularFileIsNotRead) {
  ScopedEnv home("HOME", dir_.c_str());
  MakeDir(".config");
  // Opening a FIFO for reading normally waits for a writer, and none comes here, so a lookup that
  // did so would hang this test instead of failing it. The expected result is the same as with no
  // file at all.
  ASSERT_EQ(0, mkfifo(P(".config/user-dirs.dirs").c_str(), 0600));
  EXPECT_EQ(P("Desktop"), Utf8(File::getSpecialLocation(File::desktopFolder).getFullPathName()));
}

// No Desktop folder is made here: unlike pictures and documents, the desktop falls back to a fixed
// name under home, whether or not it exists.
TEST_F(XdgTest, DesktopFallbackWithoutTheFile) {
  ScopedEnv home("HOME", dir_.c_str());
  EXPECT_EQ(P("Desktop"), Utf8(File::getSpecialLocation(File::desktopFolder).getFullPathName()));
}

TEST(CreateTempFileTest, CreatesANewPrivateFile) {
  struct Case {
    const char* suffix;
  };
  // With or without its own dot, the suffix must give exactly one dot in the name.
  const Case cases[] = {{"tmp"}, {".tmp"}};
  const std::string folder = Utf8(File::getSpecialLocation(File::tempFolder).getFullPathName());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    const File a = File::createTempFile(S(c.suffix));
    const File b = File::createTempFile(S(c.suffix));
    for (const File& f : {a, b}) {
      const std::string path = Utf8(f.getFullPathName());
      EXPECT_EQ(folder + "/", path.substr(0, folder.size() + 1));
      EXPECT_TRUE(std::regex_match(path.substr(folder.size() + 1), std::regex("temp_[0-9a-f]+\\.tmp"))) << path;
      struct stat st;
      // lstat() does not follow links, so a symbolic link under this name would fail the regular
      // file check.
      ASSERT_EQ(0, lstat(path.c_str(), &st));
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(0600u, st.st_mode & 0777);
    }
    EXPECT_NE(a, b);  // the same millisecond moves on to the next name
    EXPECT_TRUE(a.deleteFile());
    EXPECT_TRUE(b.deleteFile());
  }
}

}  // namespace
}  // namespace VKX
