// Recursive operations, the trash and whole-file replacement of VKX::File.
#include <gtest/gtest.h>

#include "common/io/file.h"
#include "common/io/temporary_file.h"
#include "testing/vkx/scratch_dir.h"

namespace VKX {
namespace {

using FileTreeTest = SampleTreeDir;

// The walk in DeleteTree sees a link as an entry that is not a folder, so it unlinks the link
// itself and never opens the folder behind it. That is why outside/x.txt must still be readable.
TEST_F(FileTreeTest, DeleteRecursivelyRemovesLinksNotTheirTargets) {
  EXPECT_TRUE(F("tree").deleteRecursively());
  EXPECT_FALSE(Present("tree"));
  EXPECT_EQ("x", Read("outside/x.txt"));
  EXPECT_TRUE(F("tree").deleteRecursively());  // gone already
  // An empty path fails in Lstat before any system call, so the result comes from deleteFile(),
  // just as for the missing entry above.
  EXPECT_TRUE(File().deleteRecursively());
}

// The link is now the starting point rather than an entry met in the walk. deleteRecursively()
// uses lstat and unlinks a link before any folder is opened. A plain file takes the third way,
// through deleteFile().
TEST_F(FileTreeTest, DeleteRecursivelyOfALinkRemovesOnlyTheLink) {
  EXPECT_TRUE(F("tree/out").deleteRecursively());
  EXPECT_FALSE(Present("tree/out"));
  EXPECT_EQ("x", Read("outside/x.txt"));
  EXPECT_TRUE(F("tree/a.txt").deleteRecursively());
  EXPECT_FALSE(Present("tree/a.txt"));
}

TEST_F(FileTreeTest, DeleteRecursivelyReportsWhatItCouldNotRemove) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  // Without write permission on tree/sub, c.txt cannot be unlinked, so removing sub and then tree
  // fails as well because neither is empty. DeleteTree only notes the failure and goes on, so
  // a.txt is gone whichever entry the walk meets first.
  ASSERT_EQ(0, chmod(P("tree/sub").c_str(), 0555));
  EXPECT_FALSE(F("tree").deleteRecursively());
  EXPECT_TRUE(Present("tree/sub/c.txt"));
  EXPECT_FALSE(Present("tree/a.txt"));  // the rest went
}

TEST_F(FileTreeTest, CopyDirectoryCopiesTheTreeWithLinksAsLinks) {
  ASSERT_TRUE(F("tree").copyDirectoryTo(F("copy")));
  EXPECT_EQ("aaa", Read("copy/a.txt"));
  EXPECT_EQ("bb", Read("copy/b.png"));
  EXPECT_EQ("h", Read("copy/.h"));
  EXPECT_EQ("c", Read("copy/sub/c.txt"));
  // CopyLink recreates the link from its stored text, so the copy points at the same outside
  // folder and holds nothing of its content.
  EXPECT_TRUE(F("copy/out").isLink());
  EXPECT_EQ(P("outside"), Utf8(F("copy/out").getLinkedTarget().getFullPathName()));
  // Copying again replaces the files.
  Write("tree/a.txt", "new");
  // On the second run the folders and the link already exist. MakeFolder accepts an existing real
  // folder, and the new link is renamed over the old one.
  ASSERT_TRUE(F("tree").copyDirectoryTo(F("copy")));
  EXPECT_EQ("new", Read("copy/a.txt"));
}

// A file of the tree copied where the destination holds a symbolic link
// replaces the link and is never written through it: a dangling link made
// the copy fail, a link to a folder too.
TEST_F(FileTreeTest, CopyDirectoryReplacesLinksWhereItCopiesFiles) {
  MakeDir("copy");
  MakeDir("copy/sub");
  MakeDir("away");
  MakeDir("away/folder");
  // Written through, this link would create away/planted, so the absence of that file at the end
  // shows that the link was replaced.
  Link(P("away/planted"), "copy/a.txt");  // dangling
  Link(P("away/folder"), "copy/b.png");
  Write("away/victim", "precious");
  // This link lies one level down and leads to a file with content, so a write through it would
  // destroy data outside the copy.
  Link(P("away/victim"), "copy/sub/c.txt");
  ASSERT_TRUE(F("tree").copyDirectoryTo(F("copy")));
  for (const char* name : {"copy/a.txt", "copy/b.png", "copy/sub/c.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(F(name).isLink());
  }
  EXPECT_EQ("aaa", Read("copy/a.txt"));
  EXPECT_EQ("bb", Read("copy/b.png"));
  EXPECT_EQ("c", Read("copy/sub/c.txt"));
  EXPECT_FALSE(Present("away/planted"));
  EXPECT_EQ("precious", Read("away/victim"));
  EXPECT_TRUE(F("away/folder").isDirectory());
}

TEST_F(FileTreeTest, CopyDirectoryRefusesBadTargets) {
  // The path of this target lies below the source by its text alone, so the refusal comes before
  // createDirectory() could make tree/sub/inner.
  EXPECT_FALSE(F("tree").copyDirectoryTo(F("tree/sub/inner")));
  EXPECT_FALSE(Present("tree/sub/inner"));
  EXPECT_FALSE(F("tree").copyDirectoryTo(F("tree")));
  EXPECT_FALSE(F("tree/a.txt").copyDirectoryTo(F("copy")));
  EXPECT_FALSE(F("missing").copyDirectoryTo(F("copy")));
  EXPECT_FALSE(F("tree").copyDirectoryTo(F("tree/a.txt/below")));
}

// Targets that reach the source through a link: nothing may be written.
TEST_F(FileTreeTest, CopyDirectoryRefusesItsOwnTreeReachedThroughALink) {
  // The paths through these links do not look like children of the source, so the decision falls
  // to LiesWithin, which compares device and inode. For alias/sub/deeper/copy the nearest existing
  // folder is alias/sub, which is really tree/sub. Its ".." is tree, the source, so the copy is
  // refused.
  Link("tree", "alias");
  Link(P("tree/sub"), "subalias");
  MakeDir("elsewhere");
  Link("elsewhere", "away");
  // The snapshot covers the whole scratch folder, so a stray entry shows up wherever a link might
  // have led the copy.
  Tree before;
  Walk(dir_, "", &before);
  struct Case {
    const char* source;
    const char* target;
  };
  const Case cases[] = {
      {"tree", "alias/copy"},          // inside itself
      {"tree", "alias/sub/deeper/copy"},
      {"tree", "alias"},               // onto itself
      {"tree", "subalias/copy"},
      {"alias", "tree/copy"},          // the source is the link
      {"tree/sub", "alias/sub/copy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
    EXPECT_FALSE(F(c.source).copyDirectoryTo(F(c.target)));
    Tree after;
    Walk(dir_, "", &after);
    // A copy that went ahead writes up to 256 levels: stop at the first.
    ASSERT_TRUE(before == after) << "the copy wrote " << after.size() - before.size() << " entries";
  }
  // A link to a folder outside the tree is an ordinary target.
  ASSERT_TRUE(F("tree").copyDirectoryTo(F("away/copy")));
  EXPECT_EQ("aaa", Read("elsewhere/copy/a.txt"));
  EXPECT_EQ("c", Read("elsewhere/copy/sub/c.txt"));
}

TEST_F(FileTreeTest, RecursiveReadOnlyLeavesLinkTargetsAlone) {
  // ReadOnlyMode keeps the read and execute bits and drops the write bits: 0666 gives 0444 and
  // 0777 gives 0555. ChmodTree changes a folder only after walking its content, and it skips
  // links, so outside keeps its mode.
  ASSERT_TRUE(F("tree").setReadOnly(true, true));
  EXPECT_EQ(0444, Mode("tree/a.txt"));
  EXPECT_EQ(0444, Mode("tree/sub/c.txt"));
  EXPECT_EQ(0555, Mode("tree/sub"));
  EXPECT_EQ(0555, Mode("tree"));
  EXPECT_EQ(0755, Mode("outside"));
  EXPECT_NE(0, Mode("outside/x.txt") & 0200);
  // Turning read-only off adds the write bit for owner, group and others, whatever the umask: 0444
  // becomes 0666 and 0555 becomes 0777. The mode from before the first call is not remembered.
  ASSERT_TRUE(F("tree").setReadOnly(false, true));
  EXPECT_EQ(0666, Mode("tree/a.txt"));
  EXPECT_EQ(0777, Mode("tree/sub"));
  // Without recursion only the folder itself changes.
  ASSERT_TRUE(F("tree").setReadOnly(true, false));
  EXPECT_EQ(0555, Mode("tree"));
  EXPECT_EQ(0666, Mode("tree/a.txt"));
}

class ReplaceTest : public ScratchDir {
 protected:
  // Lists the direct children of the scratch folder, files and folders alike, so a test can
  // compare what an operation left beside its target with an exact list.
  std::vector<std::string> Names() const {
    List<File> all;
    File(S(dir_)).findChildFiles(all, File::wantFilesAndDirectories, false);
    return Relative(all);
  }
};

TEST_F(ReplaceTest, ReplaceWithDataKeepsTheModeAndLeavesNoTemporary) {
  Write("secret.txt", "old contents");
  // The content arrives in a different file that is moved over the old one, so the mode survives
  // only if it is carried across. 0600 and 0640 are narrower than the usual mode of a new file and
  // would show a loss.
  ASSERT_EQ(0, chmod(P("secret.txt").c_str(), 0600));
  ASSERT_TRUE(F("secret.txt").replaceWithData("new", 3));
  EXPECT_EQ("new", Read("secret.txt"));
  EXPECT_EQ(0600, Mode("secret.txt"));
  EXPECT_EQ(std::vector<std::string>{"secret.txt"}, Names());

  ASSERT_EQ(0, chmod(P("secret.txt").c_str(), 0640));
  ASSERT_TRUE(F("secret.txt").replaceWithText(S("text")));
  EXPECT_EQ("text", Read("secret.txt"));
  EXPECT_EQ(0640, Mode("secret.txt"));
  // Empty text still goes through the temporary file and leaves an empty file, whereas
  // replaceWithData() with a count of 0 deletes the file.
  ASSERT_TRUE(F("secret.txt").replaceWithText(String()));
  EXPECT_EQ("", Read("secret.txt"));
  EXPECT_TRUE(Present("secret.txt"));

  ASSERT_TRUE(F("secret.txt").replaceWithData("x", 0));
  EXPECT_FALSE(Present("secret.txt"));
}

TEST_F(ReplaceTest, ReplaceCreatesAMissingFileUnderTheUmask) {
  // The umask belongs to the whole process. Fixing it at 022 makes the expected mode predictable:
  // 0666 less 022 is 0644.
  const mode_t old = umask(022);
  ASSERT_TRUE(F("fresh.txt").replaceWithData("abc", 3));
  umask(old);
  EXPECT_EQ("abc", Read("fresh.txt"));
  EXPECT_EQ(0644, Mode("fresh.txt"));
  EXPECT_EQ(std::vector<std::string>{"fresh.txt"}, Names());
}

TEST_F(ReplaceTest, ReplaceThroughAFolderTargetFailsAndCleansUp) {
  MakeDir("target");
  Write("target/inside", "keep");
  // A folder holds the target's name, so the replacement cannot take its place. The listing below
  // shows that no temporary file stays behind either.
  EXPECT_FALSE(F("target").replaceWithData("abc", 3));
  EXPECT_EQ("keep", Read("target/inside"));
  EXPECT_EQ(std::vector<std::string>{"target"}, Names());
  EXPECT_FALSE(F("missing_folder/x.txt").replaceWithData("abc", 3));
  EXPECT_FALSE(File().replaceWithData("abc", 3));
}

// Names as long as the file system takes (255 bytes here) can be replaced
// and trashed: the temporary file of a replacement ("." + stem + "_temp" +
// time) and the trash's info file (name + ".trashinfo") passed the limit,
// and both operations failed. Where a name is cut, a character is never
// split.
TEST_F(ReplaceTest, LongNamesAreReplacedAndTrashed) {
  struct Case {
    const char* label;
    std::string name;
  };
  std::string twoByte;
  for (int i = 0; i < 125; ++i) twoByte += "\xc3\xa9";
  // Each name has 250 bytes and fits, but ".trashinfo" would bring it to 260. In the last case the
  // stem is a single character, so the extension has to be cut too.
  const Case cases[] = {
      {"250 bytes, no extension", std::string(250, 'a')},
      {"250 bytes with .txt", std::string(246, 'b') + ".txt"},
      {"250 bytes of two-byte characters", twoByte},
      {"a 249-byte extension", "x." + std::string(248, 'e')},
  };
  // TrashFolder accepts only an absolute XDG_DATA_HOME. Pointing it into the scratch folder keeps
  // the test out of the user's own trash.
  ScopedEnv dataHome("XDG_DATA_HOME", P("data").c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Write(c.name, "old");
    ASSERT_TRUE(F(c.name).replaceWithData("new", 3));
    EXPECT_EQ("new", Read(c.name));
    ASSERT_TRUE(F(c.name).replaceWithText(S("text")));
    EXPECT_EQ("text", Read(c.name));
    ASSERT_TRUE(F(c.name).moveToTrash());
    EXPECT_FALSE(Present(c.name));
  }
  // One item in the trash for each, under the name in its info file.
  Tree trash;
  Walk(P("data/Trash"), "", &trash);
  std::vector<std::string> originals;
  for (const auto& entry : trash) {
    const std::string& rel = entry.first;
    if (rel.compare(0, 6, "/info/") != 0) continue;
    // 6 is the length of "/info/" and 10 that of ".trashinfo": "/info/ab.trashinfo" has 18
    // characters, which leaves 2 for "ab".
    const std::string item = rel.substr(6, rel.size() - 6 - 10);
    ASSERT_EQ(".trashinfo", rel.substr(rel.size() - 10)) << rel;
    EXPECT_EQ("f:text", trash["/files/" + item]) << item;
    const std::string info = entry.second;
    const size_t path = info.find("Path=");
    ASSERT_NE(std::string::npos, path) << info;
    // The item's name may have been cut, so the original can only be recovered from the Path line,
    // which is percent-decoded here up to its newline.
    originals.push_back(HexDecoded(info.substr(path + 5, info.find('\n', path) - path - 5), "%"));
  }
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(P(c.name));
  std::sort(originals.begin(), originals.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, originals);
  EXPECT_EQ(std::vector<std::string>{"data"}, Names());  // no temporary file left
}

TEST_F(ReplaceTest, MoveToTrashFollowsTheFreedesktopLayout) {
  ScopedEnv dataHome("XDG_DATA_HOME", P("data").c_str());
  Write("my file.txt", "one");
  ASSERT_TRUE(F("my file.txt").moveToTrash());
  EXPECT_FALSE(Present("my file.txt"));
  EXPECT_EQ("one", Read("data/Trash/files/my file.txt"));
  EXPECT_EQ(0700, Mode("data/Trash"));
  const std::string info = Read("data/Trash/info/my file.txt.trashinfo");
  // The slashes of the path stay as they are while the space becomes %20, because "/" is passed to
  // toPercentEncoding() as the exception.
  EXPECT_EQ(0u, info.find("[Trash Info]\nPath=" + dir_ + "/my%20file.txt\nDeletionDate=")) << info;
  EXPECT_EQ(20u, info.size() - info.find("DeletionDate=") - 13) << info;  // yyyy-mm-ddThh:mm:ss\n

  Write("my file.txt", "two");
  // The first item still holds the name in files, so moveToTrash() takes the next one from the
  // sequence. The info file is named after the chosen entry, which keeps the pair matched.
  ASSERT_TRUE(F("my file.txt").moveToTrash());
  EXPECT_EQ("two", Read("data/Trash/files/my file(2).txt"));
  EXPECT_TRUE(Present("data/Trash/info/my file(2).txt.trashinfo"));

  MakeDir("folder");
  Write("folder/inner", "i");
  ASSERT_TRUE(F("folder").moveToTrash());
  EXPECT_EQ("i", Read("data/Trash/files/folder/inner"));
  // Nothing exists under this name, so moveToTrash() reports success before it looks for a trash
  // folder.
  EXPECT_TRUE(F("missing").moveToTrash());
}

TEST(FileOperatorsTest, ComparisonAssignmentAndRoots) {
  const File a(S("/a"));
  const File b(S("/b"));
  EXPECT_TRUE(b > a);
  EXPECT_FALSE(a > b);
  EXPECT_FALSE(a > a);
  // A path that is a prefix of another sorts before it.
  EXPECT_TRUE(File(S("/ab")) > a);
  EXPECT_TRUE(File::areFileNamesCaseSensitive());
  File f;
  f = S("/x/y//");
  EXPECT_EQ("/x/y", Utf8(f.getFullPathName()));
  List<File> roots;
  roots.append(a);
  // The roots are appended to what the list already holds, so "/" is expected at index 1, after a.
  File::findFileSystemRoots(roots);
  ASSERT_EQ(2, roots.size());
  EXPECT_EQ("/", Utf8(roots.at(1).getFullPathName()));
  EXPECT_EQ(0, a.getVolumeSerialNumber());
}

}  // namespace
}  // namespace VKX
