// Names on disk that are not UTF-8 (Latin-1, a lone continuation byte, 0xFF,
// an overlong "/") beside a real U+FFFD name: the File a DirectoryIterator
// hands out names its own entry, and copies, moves, deletion, free names and
// the trash act on that entry and nothing else. Each case runs in a scratch
// folder that also holds the HOME and the XDG data folder (the trash).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/io/directory_iterator.h"
#include "common/io/file.h"
#include "testing/vkx/scratch_dir.h"

namespace VKX {
namespace {

struct RawName {
  const char* label;
  const char* name;
  bool folder;
};

// "a\xef\xbf\xbd" is what a decoder that replaces bad bytes makes of the
// first three: it must stay a separate entry.
const RawName kNames[] = {
    {"Latin1E9", "a\xe9", false},
    {"Latin1E8", "a\xe8", false},
    {"LoneContinuation", "a\x80", false},
    {"RealReplacementCharacter", "a\xef\xbf\xbd", false},
    {"Byte0xFF", "\xff", false},
    {"OverlongSlash", "o\xc0\xaf", false},
    {"FolderD0xFF", "d\xff", true},
};

std::string Bytes(const File& f) {
  const ByteArray b = f.getFullPathNameUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// The name with bytes outside printable ASCII as \xNN.
std::string Printable(const std::string& name) {
  std::string out;
  static const char kHex[] = "0123456789abcdef";
  for (const unsigned char c : name) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    }
  }
  return out;
}

// The entries of tree at `path` and below it, keyed by `as` + the rest.
Tree Below(const Tree& tree, const std::string& path, const std::string& as) {
  Tree out;
  for (const auto& e : tree) {
    if (e.first == path || e.first.compare(0, path.size() + 1, path + "/") == 0) {
      out[as + e.first.substr(path.size())] = e.second;
    }
  }
  return out;
}

// tree without the entries at `path` and below it.
Tree Dropped(const Tree& tree, const std::string& path) {
  Tree out;
  for (const auto& e : tree) {
    if (Below(Tree{e}, path, path).empty()) out.insert(e);
  }
  return out;
}

// tree with the entries at `from` and below it moved to `to`.
Tree Moved(const Tree& tree, const std::string& from, const std::string& to) {
  Tree out = Below(tree, from, to);
  for (const auto& e : Dropped(tree, from)) out.insert(e);
  return out;
}

class RawNamesTest : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    for (const char* folder : {"home", "data", "src", "out"}) MakeDir(folder);
    home_.reset(new ScopedEnv("HOME", P("home").c_str()));
    dataHome_.reset(new ScopedEnv("XDG_DATA_HOME", P("data").c_str()));
    for (const RawName& n : kNames) {
      if (n.folder) {
        MakeDir(std::string("src/") + n.name);
        Write(std::string("src/") + n.name + "/\xe9t\xe9", "inner");
        Link("../a\xe9", std::string("src/") + n.name + "/l\xe9");
      } else {
        Write(std::string("src/") + n.name, Content(n));
      }
    }
  }
  void TearDown() override {
    dataHome_.reset();
    home_.reset();
    ScratchDir::TearDown();
  }

  static std::string Content(const RawName& n) { return std::string("content of ") + n.label; }
  Tree All() const {
    Tree t;
    Walk(dir_, "", &t);
    return t;
  }
  // The entries of src as the iterator hands them out.
  std::vector<File> Iterated() const {
    std::vector<File> out;
    DirectoryIterator it(F("src"), false, S("*"), File::wantFilesAndDirectories);
    while (it.next()) out.push_back(it.getFile());
    return out;
  }
  File IteratedEntry(const RawName& n) const {
    for (const File& f : Iterated()) {
      if (Bytes(f) == P(std::string("src/") + n.name)) return f;
    }
    ADD_FAILURE() << "the iterator names no entry " << n.label;
    return File();
  }

  std::unique_ptr<ScopedEnv> home_;
  std::unique_ptr<ScopedEnv> dataHome_;
};

TEST_F(RawNamesTest, IteratorNamesEveryEntryByItsBytes) {
  std::vector<std::string> names;
  DirectoryIterator it(F("src"), true, S("*"), File::wantFilesAndDirectories);
  while (it.next()) names.push_back(Bytes(it.getFile()).substr(P("src").size()));
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  Tree source;
  Walk(P("src"), "", &source);
  for (const auto& entry : source) expected.push_back(entry.first);
  EXPECT_EQ(expected, names);
  // Each has the kind and size of its own entry.
  for (const RawName& n : kNames) {
    SCOPED_TRACE(n.label);
    const File f = IteratedEntry(n);
    EXPECT_EQ(n.folder, f.isDirectory());
    if (!n.folder) {
      EXPECT_EQ(static_cast<long long>(Content(n).size()), f.getSize());
    }
  }
}

// The working folder, the home folder and a link's text are names too.
TEST_F(RawNamesTest, NamesTheSystemReturnsKeepTheirBytes) {
  const std::string folder = P("src/d\xff");
  char old[4096];
  ASSERT_NE(nullptr, getcwd(old, sizeof(old)));
  ASSERT_EQ(0, chdir(folder.c_str()));
  const std::string cwd = Bytes(File::getCurrentWorkingDirectory());
  const std::string relative = Bytes(File(S("x")));
  ASSERT_EQ(0, chdir(old));
  EXPECT_EQ(folder, cwd);
  EXPECT_EQ(folder + "/x", relative);

  const ScopedEnv home("HOME", folder.c_str());
  EXPECT_EQ(folder + "/y", Bytes(File(S("~/y"))));
  EXPECT_EQ(folder, Bytes(File::getSpecialLocation(File::homeFolder)));

  File link;
  DirectoryIterator it(F("src"), true, S("l*"), File::wantFiles);
  while (it.next()) link = it.getFile();
  EXPECT_EQ(folder + "/l\xe9", Bytes(link));
  EXPECT_EQ(P("src/a\xe9"), Bytes(link.getLinkedTarget()));
  EXPECT_EQ(Content(kNames[0]), Read("src/a\xe9"));
}

TEST_F(RawNamesTest, CopyOfTheTreeEqualsItsSourceByteForByte) {
  const Tree before = All();
  ASSERT_TRUE(F("src").copyDirectoryTo(F("out/copy")));
  Tree source;
  Tree copy;
  Walk(P("src"), "", &source);
  Walk(P("out/copy"), "", &copy);
  EXPECT_EQ(source, copy);
  EXPECT_EQ(before, Without(All(), "/out/copy"));
}

TEST_F(RawNamesTest, EachOperationActsOnTheIteratedEntry) {
  for (const RawName& n : kNames) {
    SCOPED_TRACE(n.label);
    const std::string name = std::string("src/") + n.name;
    const File entry = IteratedEntry(n);
    ASSERT_EQ(P(name), Bytes(entry));
    ASSERT_TRUE(entry.exists());
    const Tree before = All();

    // A free name is the entry's own bytes with a number.
    const File sibling = entry.getNonexistentSibling(true);
    EXPECT_EQ(P(name + "(2)"), Bytes(sibling));
    EXPECT_EQ(P(name + "2"), Bytes(F("src").getNonexistentChildFile(entry.getFileName(), String(), false)));

    if (n.folder) {
      ASSERT_TRUE(entry.copyDirectoryTo(F("out/copied")));
      Tree source;
      Tree copy;
      Walk(P(name), "", &source);
      Walk(P("out/copied"), "", &copy);
      EXPECT_EQ(source, copy);
    } else {
      ASSERT_TRUE(entry.copyFileTo(F("out/copied")));
      EXPECT_EQ(Content(n), Read("out/copied"));
    }
    EXPECT_EQ(before, Without(All(), "/out/copied"));
    ASSERT_TRUE(F("out/copied").deleteRecursively());

    ASSERT_TRUE(entry.moveFileTo(sibling));
    EXPECT_FALSE(Present(name));
    EXPECT_EQ(Moved(before, "/" + name, "/" + name + "(2)"), All());
    ASSERT_TRUE(sibling.moveFileTo(entry));
    EXPECT_EQ(before, All());

    // Deleting the entry removes that entry alone.
    ASSERT_TRUE(n.folder ? entry.deleteRecursively() : entry.deleteFile());
    EXPECT_EQ(Dropped(before, "/" + name), All());
    EXPECT_TRUE(entry.deleteFile());  // gone already
  }
}

TEST_F(RawNamesTest, TrashOfEachIteratedEntryMovesExactlyThatEntry) {
  const std::vector<File> entries = Iterated();
  ASSERT_EQ(sizeof(kNames) / sizeof(kNames[0]), entries.size());
  for (const File& entry : entries) {
    const std::string name = Bytes(entry).substr(P("src/").size());
    SCOPED_TRACE(Printable(name));
    const Tree before = All();
    ASSERT_FALSE(Below(before, "/src/" + name, "/").empty()) << "the iterator's File names no entry";
    ASSERT_TRUE(entry.moveToTrash());
    EXPECT_FALSE(Present("src/" + name));
    const Tree after = All();
    // The item went in whole under its own bytes; nothing else moved.
    EXPECT_EQ(Below(before, "/src/" + name, "/"), Below(after, "/data/Trash/files/" + name, "/"));
    EXPECT_EQ(Without(Dropped(before, "/src/" + name), "/data/Trash"), Without(after, "/data/Trash"));
    const std::string info = Read("data/Trash/info/" + name + ".trashinfo");
    const std::string key = "\nPath=";
    const size_t at = info.find(key);
    ASSERT_NE(std::string::npos, at) << info;
    const size_t end = info.find('\n', at + key.size());
    EXPECT_EQ(P("src/" + name), HexDecoded(info.substr(at + key.size(), end - at - key.size()), "%"));
  }
  EXPECT_EQ((Tree{{"/out", "d"}, {"/src", "d"}}), Without(Without(All(), "/data"), "/home"));
}

TEST_F(RawNamesTest, GLibsTrashReaderListsEachItemUnderItsOriginalPath) {
  for (const File& entry : Iterated()) ASSERT_TRUE(entry.moveToTrash());
  std::string listing;
  if (!ListTrashWithGLib(&listing)) {
    GTEST_SKIP() << "GLib's trash reader cannot list the trash here (gio and the gvfs trash service are needed): "
                 << listing;
  }
  const std::string decoded = HexDecoded(listing, "\\x");
  for (const RawName& n : kNames) {
    SCOPED_TRACE(n.label);
    EXPECT_NE(std::string::npos, decoded.find("\t" + P(std::string("src/") + n.name) + "\n")) << listing;
  }
}

}  // namespace
}  // namespace VKX
