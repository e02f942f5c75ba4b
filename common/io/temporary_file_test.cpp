#include "common/io/temporary_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "common/io/file_stream.h"
#include "testing/vkx/scratch_dir.h"

namespace VKX {
namespace {

constexpr long long kNow = 1700000000000LL;  // 18bcfe56800 in hexadecimal

std::vector<int>& Pauses() {
  static std::vector<int> pauses;
  return pauses;
}
void RecordPause(int ms) { Pauses().push_back(ms); }

class TemporaryFileTest : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    Pauses().clear();
  }
};

TEST_F(TemporaryFileTest, NamedBesideTheTargetAndCreatedPrivate) {
  const std::string expected = ".report_temp18bcfe56800.txt";
  {
    TemporaryFile temp(F("report.txt"), TemporaryFile::hiddenName, kNow);
    EXPECT_EQ(P(expected), Utf8(temp.getFile().getFullPathName()));
    EXPECT_EQ(P("report.txt"), Utf8(temp.getTargetFile().getFullPathName()));
    EXPECT_TRUE(Present(expected));
    EXPECT_EQ(0600, Mode(expected));

    // A second one in the same millisecond takes the next name.
    TemporaryFile second(F("report.txt"), TemporaryFile::hiddenName, kNow);
    EXPECT_EQ(P(".report_temp18bcfe56800(2).txt"), Utf8(second.getFile().getFullPathName()));
    TemporaryFile plain(F("report.txt"), 0, kNow);
    EXPECT_EQ(P("report_temp18bcfe56800.txt"), Utf8(plain.getFile().getFullPathName()));
  }
  EXPECT_FALSE(Present(expected));  // deleted with the object
  EXPECT_FALSE(Present(".report_temp18bcfe56800(2).txt"));
}

TEST_F(TemporaryFileTest, APlantedLinkIsNotFollowed) {
  Write("victim", "precious");
  Link(P("victim"), ".report_temp18bcfe56800.txt");
  Link(P("nowhere"), ".report_temp18bcfe56800(2).txt");  // dangling
  {
    TemporaryFile temp(F("report.txt"), TemporaryFile::hiddenName, kNow);
    EXPECT_EQ(P(".report_temp18bcfe56800(3).txt"), Utf8(temp.getFile().getFullPathName()));
    FileOutputStream out(temp.getFile(), 0, true);
    ASSERT_TRUE(out.write("new", 3));
  }
  EXPECT_EQ("precious", Read("victim"));
  EXPECT_FALSE(Present("nowhere"));
  EXPECT_TRUE(F(".report_temp18bcfe56800.txt").isLink());  // not ours: left alone
}

// The stream of a temporary file writes the file the object created, through
// the descriptor of its creation: opened again by its name, it wrote into
// whatever file another process had put under that name meanwhile.
TEST_F(TemporaryFileTest, WritesOnlyTheFileItCreated) {
  const std::string name = ".report_temp18bcfe56800.txt";
  {
    TemporaryFile temp(F("report.txt"), TemporaryFile::hiddenName, kNow);
    ASSERT_EQ(0, rename(P(name).c_str(), P("taken").c_str()));
    Write(name, "planted");
    {
      const std::unique_ptr<FileOutputStream> out = temp.createOutputStream(0);
      ASSERT_NE(nullptr, out);
      EXPECT_TRUE(out->write("new", 3));
    }
    EXPECT_EQ("planted", Read(name));
    EXPECT_EQ("new", Read("taken"));
    EXPECT_EQ(0600, Mode("taken"));
  }
  TemporaryFile given(F("t.txt"), F("t.tmp"));  // created by the caller: no stream
  EXPECT_EQ(nullptr, given.createOutputStream(0));
  TemporaryFile none(File(), 0, kNow);
  EXPECT_EQ(nullptr, none.createOutputStream(0));
}

TEST_F(TemporaryFileTest, OverwriteMovesTheFileOverTheTarget) {
  Write("report.txt", "old");
  TemporaryFile temp(F("report.txt"), TemporaryFile::hiddenName, kNow);
  ASSERT_TRUE(temp.getFile().appendData("new", 3));
  ASSERT_TRUE(temp.overwriteTargetFileWithTemporary());
  EXPECT_EQ("new", Read("report.txt"));
  EXPECT_FALSE(temp.getFile().exists());
}

// A new target takes 0644 under the umask, or keeps the file's own 0600 when
// asked (no chmod, which would override the folder's default ACL); an
// existing target's mode is kept either way.
TEST_F(TemporaryFileTest, ANewTargetKeepsThePrivateModeWhenAsked) {
  Write("existing.txt", "old");
  ASSERT_EQ(0, chmod(P("existing.txt").c_str(), 0640));
  struct Case {
    const char* target;
    int flags;
    int mode;
  } cases[] = {
      {"shared.txt", 0, 0644},
      {"private.txt", TemporaryFile::ownModeForNewTarget, 0600},
      {"existing.txt", TemporaryFile::ownModeForNewTarget, 0640},
  };
  const mode_t old_mask = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    TemporaryFile temp(F(c.target), c.flags, kNow);
    ASSERT_TRUE(temp.getFile().appendData("new", 3));
    ASSERT_TRUE(temp.overwriteTargetFileWithTemporary());
    EXPECT_EQ(c.mode, Mode(c.target));
    EXPECT_EQ("new", Read(c.target));
  }
  umask(old_mask);
}

TEST_F(TemporaryFileTest, FailedOverwriteRetriesFourPausesOf100Ms) {
  MakeDir("target");
  Write("target/inside", "keep");  // a non-empty folder cannot be replaced
  TemporaryFile temp(F("target"), 0, kNow);
  ASSERT_TRUE(temp.getFile().appendData("new", 3));
  temp.setPauseForTesting(&RecordPause);
  EXPECT_FALSE(temp.overwriteTargetFileWithTemporary());
  EXPECT_EQ((std::vector<int>{100, 100, 100, 100}), Pauses());
  EXPECT_TRUE(temp.getFile().exists());
  EXPECT_EQ("keep", Read("target/inside"));
}

TEST_F(TemporaryFileTest, OverwriteFailsAtOnceWithoutTargetOrTemporary) {
  TemporaryFile neverWritten(F("t.txt"), F("t.tmp"));
  neverWritten.setPauseForTesting(&RecordPause);
  EXPECT_FALSE(neverWritten.overwriteTargetFileWithTemporary());  // t.tmp was never written

  Write("orphan.tmp", "x");
  TemporaryFile nullTarget(File(), F("orphan.tmp"));
  nullTarget.setPauseForTesting(&RecordPause);
  EXPECT_FALSE(nullTarget.overwriteTargetFileWithTemporary());
  EXPECT_TRUE(Pauses().empty());

  TemporaryFile nothing(File(), 0, kNow);
  EXPECT_TRUE(nothing.getFile().getFullPathName().isEmpty());
  EXPECT_FALSE(nothing.overwriteTargetFileWithTemporary());
}

// A temporary file that was never written replaces nothing: false at once,
// no pause, the target as it was (the empty file made at construction took
// the target's place, and its bytes were lost). One whose stream was made
// and written with no bytes is an empty replacement and takes the target's
// place.
TEST_F(TemporaryFileTest, OnlyAWrittenTemporaryReplacesTheTarget) {
  Write("report.txt", "precious");
  {
    TemporaryFile temp(F("report.txt"), TemporaryFile::hiddenName, kNow);
    temp.setPauseForTesting(&RecordPause);
    ASSERT_TRUE(temp.getFile().appendData("", 0));  // appends nothing
    EXPECT_FALSE(temp.overwriteTargetFileWithTemporary());
    EXPECT_TRUE(Pauses().empty());
    EXPECT_EQ("precious", Read("report.txt"));
  }
  {
    TemporaryFile temp(F("report.txt"), TemporaryFile::hiddenName, kNow);
    temp.setPauseForTesting(&RecordPause);
    {
      const std::unique_ptr<FileOutputStream> out = temp.createOutputStream(0);
      ASSERT_NE(nullptr, out);
      EXPECT_TRUE(out->write("", 0));
      out->flush();
    }
    EXPECT_TRUE(temp.overwriteTargetFileWithTemporary());
    EXPECT_TRUE(Pauses().empty());
    EXPECT_TRUE(Present("report.txt"));
    EXPECT_EQ("", Read("report.txt"));
  }
  EXPECT_FALSE(Present(".report_temp18bcfe56800.txt"));
}

// Another user with write access to the folder moves the temporary file
// aside after it was written and puts a link to a file of its choosing under
// its name: the rename would put that link in the target's place, so the
// replacement fails at once and leaves the target, the link and the file it
// points at alone (the link was renamed over the target and the replacement
// reported success, so a later append wrote into the link's victim).
TEST_F(TemporaryFileTest, ATemporaryMovedAsideReplacesNothing) {
  const std::string name = ".report_temp18bcfe56800.txt";
  Write("report.txt", "old");
  Write("victim", "victim bytes");
  {
    TemporaryFile temp(F("report.txt"), TemporaryFile::hiddenName, kNow);
    temp.setPauseForTesting(&RecordPause);
    {
      const std::unique_ptr<FileOutputStream> out = temp.createOutputStream(0);
      ASSERT_NE(nullptr, out);
      ASSERT_TRUE(out->write("new", 3));
    }
    ASSERT_EQ(0, rename(P(name).c_str(), P("aside").c_str()));
    Link(P("victim"), name);
    EXPECT_FALSE(temp.overwriteTargetFileWithTemporary());
    EXPECT_TRUE(Pauses().empty());
    EXPECT_FALSE(F("report.txt").isLink());
    EXPECT_EQ("old", Read("report.txt"));
  }
  EXPECT_TRUE(F(name).isLink());  // not ours: left alone
  EXPECT_EQ("victim bytes", Read("victim"));
  EXPECT_EQ("new", Read("aside"));
}

TEST_F(TemporaryFileTest, FailedDeletionRetriesFourPausesOf50Ms) {
  MakeDir("x.tmp");
  Write("x.tmp/inside", "x");  // a non-empty folder is not deleted
  {
    TemporaryFile temp(F("x"), F("x.tmp"));
    temp.setPauseForTesting(&RecordPause);
    EXPECT_FALSE(temp.deleteTemporaryFile());
    EXPECT_EQ((std::vector<int>{50, 50, 50, 50}), Pauses());
    ASSERT_EQ(0, unlink(P("x.tmp/inside").c_str()));
    Pauses().clear();
  }
  EXPECT_TRUE(Pauses().empty());
  EXPECT_FALSE(Present("x.tmp"));  // the destructor's attempt succeeds at once
}

TEST(TemporaryFileNamesTest, InTheTemporaryFolder) {
  TemporaryFile temp(S(".tmp"));
  const std::string path = Utf8(temp.getFile().getFullPathName());
  const std::string folder = Utf8(File::getSpecialLocation(File::tempFolder).getFullPathName());
  EXPECT_EQ(folder + "/", path.substr(0, folder.size() + 1));
  EXPECT_TRUE(std::regex_match(path.substr(folder.size() + 1), std::regex("temp_[0-9a-f]+(\\([0-9]+\\))?\\.tmp")))
      << path;
  EXPECT_TRUE(temp.getFile().existsAsFile());
  EXPECT_TRUE(temp.getTargetFile().getFullPathName().isEmpty());
}

}  // namespace
}  // namespace VKX
