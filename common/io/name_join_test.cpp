// Names found on disk, generated, or taken from a file's own name stay in
// their folder, whatever they look like: "~" is a file name there, not a home
// folder. Every case runs in a scratch folder that also holds the HOME, the
// XDG data folder (the trash) and the working folder, so a name read as a
// path would land somewhere the case looks.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "common/io/file.h"
#include "common/io/temporary_file.h"
#include "testing/vkx/scratch_dir.h"

namespace VKX {
namespace {

struct NameCase {
  const char* label;
  const char* name;
};

const NameCase kNames[] = {
    {"Tilde", "~"},           {"TildeName", "~x"},          {"TildeUser", "~user"},
    {"Hidden", ".hidden"},    {"Spaces", "two words here"}, {"NonAscii", "\xc3\xbcnic\xc3\xb8" "d\xc3\xa9"},
};

class NameJoinTest : public ScratchDir, public testing::WithParamInterface<NameCase> {
 protected:
  void SetUp() override {
    // A name read as a path would look "~user" up as an account and write
    // into its home folder: where that account exists, the case is not run.
    const std::string n = Name();
    if (n.size() > 1 && n[0] == '~' && getpwnam(n.c_str() + 1) != nullptr) {
      GTEST_SKIP() << "an account named " << n.substr(1) << " exists here";
    }
    ScratchDir::SetUp();
    for (const char* folder : {"home", "data", "cwd", "docs", "src", "src/sub", "src/links"}) MakeDir(folder);
    Write("home/keep.txt", "the home's own");
    home_.reset(new ScopedEnv("HOME", P("home").c_str()));
    dataHome_.reset(new ScopedEnv("XDG_DATA_HOME", P("data").c_str()));
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    oldCwd_ = cwd;
    ASSERT_EQ(0, chdir(P("cwd").c_str()));
  }
  void TearDown() override {
    if (!oldCwd_.empty()) {
      ASSERT_EQ(0, chdir(oldCwd_.c_str()));
    }
    dataHome_.reset();
    home_.reset();
    ScratchDir::TearDown();
  }

  std::string Name() const { return GetParam().name; }
  Tree All() const {
    Tree t;
    Walk(dir_, "", &t);
    return t;
  }
  std::string Path(const File& f) const { return Utf8(f.getFullPathName()); }

  std::unique_ptr<ScopedEnv> home_;
  std::unique_ptr<ScopedEnv> dataHome_;
  std::string oldCwd_;
};

TEST_P(NameJoinTest, CopyOfATreeEqualsItsSource) {
  const std::string n = Name();
  MakeDir("src/" + n);
  Write("src/" + n + "/keep.txt", "the tree's own");
  Write("src/" + n + "/" + n, "inner");
  Write("src/sub/" + n, "file");
  Link("../sub", "src/links/" + n);
  const Tree before = All();

  ASSERT_TRUE(F("src").copyDirectoryTo(F("dst")));
  Tree source;
  Tree copy;
  Walk(P("src"), "", &source);
  Walk(P("dst"), "", &copy);
  EXPECT_EQ(source, copy);
  EXPECT_EQ(before, Without(All(), "/dst"));  // nothing else changed
}

TEST_P(NameJoinTest, TrashKeepsTheItemAndItsOriginalPath) {
  const std::string n = Name();
  Write("docs/" + n, "trashed");
  const Tree before = All();

  ASSERT_TRUE(F("docs/" + n).moveToTrash());
  EXPECT_FALSE(Present("docs/" + n));
  EXPECT_EQ("trashed", Read("data/Trash/files/" + n));
  const std::string info = Read("data/Trash/info/" + n + ".trashinfo");
  const std::string key = "\nPath=";
  const size_t at = info.find(key);
  ASSERT_NE(std::string::npos, at) << info;
  const size_t end = info.find('\n', at + key.size());
  EXPECT_EQ(P("docs/" + n), HexDecoded(info.substr(at + key.size(), end - at - key.size()), "%"));
  EXPECT_EQ(Without(before, "/docs/" + n), Without(All(), "/data/Trash"));
}

// GLib's trash reader needs its virtual file system service, which not every
// machine has; where it answers, it lists the item with its original path.
TEST_P(NameJoinTest, GLibsTrashReaderListsTheItem) {
  const std::string n = Name();
  Write("docs/" + n, "trashed");
  ASSERT_TRUE(F("docs/" + n).moveToTrash());
  std::string listing;
  if (!ListTrashWithGLib(&listing)) {
    GTEST_SKIP() << "GLib's trash reader cannot list the trash here (gio and the gvfs trash service are needed): "
                 << listing;
  }
  EXPECT_NE(std::string::npos, HexDecoded(listing, "\\x").find("\t" + P("docs/" + n) + "\n")) << listing;
}

TEST_P(NameJoinTest, NamesMadeFromANameStayInItsFolder) {
  const std::string n = Name();
  Write("docs/" + n + ".txt", "taken");
  Write("docs/" + n, "linked");
  Link(n, "docs/link");
  const Tree before = All();

  const File docs = F("docs");
  EXPECT_EQ(P("docs/" + n + "2.txt"), Path(docs.getNonexistentChildFile(S(n), S(".txt"), false)));
  EXPECT_EQ(P("docs/" + n + "(2).txt"), Path(F("docs/" + n + ".txt").getNonexistentSibling(true)));
  EXPECT_EQ(P("docs/" + n + "(2)"), Path(F("docs/" + n).getNonexistentSibling(true)));
  EXPECT_EQ(P("docs/" + n + ".log"), Path(F("docs/" + n + ".txt").withFileExtension(S(".log"))));
  EXPECT_EQ(P("docs/" + n), Path(F("docs/link").getLinkedTarget()));
  {
    const TemporaryFile temp(F("docs/" + n + ".txt"), 0);
    const std::string path = Path(temp.getFile());
    EXPECT_EQ(0u, path.find(P("docs/" + n + "_temp"))) << path;
    EXPECT_EQ(".txt", path.substr(path.size() - 4)) << path;
    EXPECT_TRUE(temp.getFile().existsAsFile()) << path;
  }
  EXPECT_EQ(before, All());  // the temporary file went with its owner
}

INSTANTIATE_TEST_SUITE_P(Names, NameJoinTest, testing::ValuesIn(kNames),
                         [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace VKX
