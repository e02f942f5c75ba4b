/*
 * Checks folder listing against a small sample tree supplied by the fixture's base class. Find
 * runs File's search and turns the results into relative names, while other tests step a
 * DirectoryIterator by hand to see entry order, attributes and progress. The last two tests touch
 * no files: they split pattern lists and match plain names against the result.
 */
#include "common/io/directory_iterator.h"

#include <gtest/gtest.h>

#include "testing/vkx/scratch_dir.h"

namespace VKX {
namespace {

using Names = std::vector<std::string>;

class TreeTest : public SampleTreeDir {
 protected:
  Names Find(Flags<File::TypeOfFileToFind> types, bool recursive, const char* pattern) {
    List<File> found;
    const int n = F("tree").findChildFiles(found, types, recursive, S(pattern));
    // found starts empty, so the returned count must equal the list's size.
    EXPECT_EQ(n, found.size());
    return Relative(found);
  }
};

TEST_F(TreeTest, FindsByTypeAndPatternWithoutFollowingLinks) {
  struct Case {
    Flags<File::TypeOfFileToFind> types;
    bool recursive;
    const char* pattern;
    Names expected;
  };
  // An empty pattern finds nothing rather than everything, and ".*" takes just names that begin
  // with a dot, so a.txt stays out.
  const Case cases[] = {
      {File::wantFiles, true, "*.txt", {"tree/a.txt", "tree/sub/c.txt"}},
      {File::wantFiles, false, "*.txt", {"tree/a.txt"}},
      {File::wantFiles, false, "*", {"tree/.h", "tree/a.txt", "tree/b.png"}},
      // The link is reported as the folder it points at, and not entered.
      {File::wantDirectories, true, "*", {"tree/out", "tree/sub"}},
      {File::wantFilesAndDirectories, true, "*",
       {"tree/.h", "tree/a.txt", "tree/b.png", "tree/out", "tree/sub", "tree/sub/c.txt"}},
      {File::wantFiles, true, "*.txt; *.png", {"tree/a.txt", "tree/b.png", "tree/sub/c.txt"}},
      {File::wantFiles, true, "*.TXT", {}},  // case-sensitive
      {File::wantFiles, true, ".*", {"tree/.h"}},
      {File::wantFiles, true, "", {}},
      {File::wantFiles, false, "?.png", {"tree/b.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + (c.recursive ? " recursive" : "") + " types " +
                 std::to_string(c.types.toInt()));
    EXPECT_EQ(c.expected, Find(c.types, c.recursive, c.pattern));
  }
}

TEST_F(TreeTest, FolderComesBeforeItsContentsAndAttributesAreReported) {
  DirectoryIterator it(F("tree"), true, S("*"), File::wantFilesAndDirectories);
  std::vector<std::string> order;
  bool sawSub = false;
  // readOnly and size start at values the checks below reject, so they pass only if next really
  // writes them.
  bool isDirectory = false, isHidden = false, readOnly = true;
  long long size = -1;
  Time modified, created;
  while (it.next(&isDirectory, &isHidden, &size, &modified, &created, &readOnly)) {
    const std::string name = Utf8(it.getFile().getFileName());
    order.push_back(name);
    if (name == "sub") sawSub = true;
    if (name == "c.txt") {
      EXPECT_TRUE(sawSub) << "c.txt reported before its folder";
    }
    SCOPED_TRACE(name);
    // "out" is a link, yet it counts as a directory because the folder it points at decides.
    EXPECT_EQ(name == "sub" || name == "out", isDirectory);
    EXPECT_EQ(name == ".h", isHidden);
    EXPECT_FALSE(readOnly);
    EXPECT_GT(modified.toMilliseconds(), 0);
    if (name == "a.txt") {
      EXPECT_EQ(3, size);
    }
    EXPECT_EQ(P("tree/" + std::string(name == "c.txt" ? "sub/" : "") + name), Utf8(it.getFile().getFullPathName()));
    EXPECT_GE(it.getEstimatedProgress(), 0.0f);
    EXPECT_LE(it.getEstimatedProgress(), 1.0f);
  }
  // The six are .h, a.txt, b.png, out, sub and sub/c.txt; a second visit through the link would
  // raise the count.
  EXPECT_EQ(6u, order.size());
}

TEST_F(TreeTest, CountsAndSubFolders) {
  // Five, not six: the count stays at the top level, so sub/c.txt is left out.
  EXPECT_EQ(5, F("tree").getNumberOfChildFiles(File::wantFilesAndDirectories));
  EXPECT_EQ(1, F("tree").getNumberOfChildFiles(File::wantFiles, S("*.png")));
  EXPECT_TRUE(F("tree").containsSubDirectories());
  EXPECT_FALSE(F("tree/sub").containsSubDirectories());
  EXPECT_FALSE(F("tree/a.txt").containsSubDirectories());
}

TEST_F(TreeTest, NothingToReport) {
  // A path that does not exist, a plain file and the null File must all act as an empty listing,
  // with no entry and no progress.
  const File places[] = {F("missing"), F("tree/a.txt"), File()};
  for (const File& place : places) {
    SCOPED_TRACE(Utf8(place.getFullPathName()));
    DirectoryIterator it(place, true, S("*"), File::wantFilesAndDirectories);
    EXPECT_FALSE(it.next());
    EXPECT_TRUE(it.getFile().getFullPathName().isNull());
    EXPECT_EQ(0.0f, it.getEstimatedProgress());
  }
}

TEST(DirectoryIteratorTest, ParseWildcards) {
  struct Case {
    const char* pattern;
    std::vector<std::string> expected;
  };
  // Commas and semicolons both separate, and blank pieces are dropped. Quotes stay in the pattern
  // and shield separators inside them; a different quote mark within does not end the quoted part,
  // and an unclosed quote runs to the end of the text.
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {",;", {}},
      {"a , b", {"a", "b"}},
      {"*.jpg; *.png", {"*.jpg", "*.png"}},
      {"\"a;b\"", {"\"a;b\""}},
      {"'x,y';z", {"'x,y'", "z"}},
      {"\"a;'b\";c", {"\"a;'b\"", "c"}},
      {"\"open;quote", {"\"open;quote"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const StringList list = DirectoryIterator::parseWildcards(S(c.pattern));
    std::vector<std::string> got;
    for (const String& s : list) got.push_back(Utf8(s));
    EXPECT_EQ(c.expected, got);
  }
}

TEST(DirectoryIteratorTest, FileMatches) {
  const StringList wildcards = DirectoryIterator::parseWildcards(S("*.jpg;a?c"));
  EXPECT_TRUE(DirectoryIterator::fileMatches(wildcards, S("x.jpg")));
  EXPECT_TRUE(DirectoryIterator::fileMatches(wildcards, S("abc")));
  EXPECT_FALSE(DirectoryIterator::fileMatches(wildcards, S("X.JPG")));
  // An empty list matches no name, in line with the empty pattern above.
  EXPECT_FALSE(DirectoryIterator::fileMatches(StringList(), S("x.jpg")));

  // A name over the caller's units is matched to its size, not to the next
  // zero unit behind it.
  const unsigned short units[] = {'x', '.', 'j', 'p', 'g', 'X', 0};
  // The size 5 covers x.jpg alone; reading on to the zero would give x.jpgX, which neither pattern
  // matches.
  const String raw = String::fromRawData(reinterpret_cast<const UnicodeChar*>(units), 5);
  EXPECT_TRUE(DirectoryIterator::fileMatches(wildcards, raw));
}

}  // namespace
}  // namespace VKX
