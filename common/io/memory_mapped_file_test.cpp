/*
 * Checks how a requested range turns into a mapped one, and that a mapping reads and writes the
 * real file. The fixture writes 10000 known bytes to disk and keeps them in memory, so a mapping
 * can be compared with them from its rounded start. The remaining cases cover files and ranges
 * that give no mapping.
 */
#include "common/io/memory_mapped_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testing/vkx/scratch_dir.h"

namespace VKX {
namespace {

class MemoryMappedFileTest : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    for (int i = 0; i < 10000; ++i) bytes_.push_back(static_cast<char>(i * 7));
    Write("data", bytes_);
  }
  std::string bytes_;
};

TEST_F(MemoryMappedFileTest, RangeStartsOnAPage) {
  ASSERT_EQ(4096, sysconf(_SC_PAGESIZE)) << "the expected ranges assume 4 KiB pages";
  struct Case {
    long long start, end;
    long long mappedStart, mappedEnd;
  };
  // The start goes down to its page while the end is only clamped: 9999 becomes 8192, so a request
  // for one byte maps 1808.
  const Case cases[] = {
      {5000, 10000, 4096, 10000}, {5000, 20000, 4096, 10000}, {-5, 100, 0, 100},
      {0, 4096, 0, 4096},         {4096, 8192, 4096, 8192},   {9999, 10000, 8192, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    MemoryMappedFile m(F("data"), Range<long long>(c.start, c.end), MemoryMappedFile::readOnlyAccess);
    EXPECT_EQ(Range<long long>(c.mappedStart, c.mappedEnd), m.getRange());
    ASSERT_NE(nullptr, m.getData());
    EXPECT_EQ(static_cast<size_t>(c.mappedEnd - c.mappedStart), m.getSize());
    EXPECT_EQ(0, memcmp(m.getData(), bytes_.data() + c.mappedStart, m.getSize()));
  }
}

TEST_F(MemoryMappedFileTest, WholeFileAndWritesThrough) {
  {
    MemoryMappedFile m(F("data"), MemoryMappedFile::readWriteAccess);
    ASSERT_EQ(Range<long long>(0, 10000), m.getRange());
    memcpy(m.getData(), "head", 4);
  }
  // Read back through the file after the mapping is gone, so the change must have reached the file
  // itself.
  EXPECT_EQ("head", Read("data").substr(0, 4));
  EXPECT_EQ(10000u, Read("data").size());
}

TEST_F(MemoryMappedFileTest, NothingMappedGivesTheEmptyRange) {
  {
    MemoryMappedFile m(F("new"), MemoryMappedFile::readWriteAccess);
    EXPECT_EQ(nullptr, m.getData());
    EXPECT_TRUE(m.getRange().isEmpty());
    EXPECT_EQ(0, m.getRange().getStart());
  }
  EXPECT_TRUE(Present("new"));  // created, empty
  EXPECT_EQ("", Read("new"));

  // These stop openInternal at different points: the open fails, the size is 0, or the path is
  // empty.
  const File nothing[] = {F("missing"), F("new"), File()};
  for (const File& f : nothing) {
    SCOPED_TRACE(Utf8(f.getFullPathName()));
    MemoryMappedFile m(f, Range<long long>(5000, 6000), MemoryMappedFile::readOnlyAccess);
    EXPECT_EQ(nullptr, m.getData());
    EXPECT_EQ(Range<long long>(), m.getRange());
  }
  EXPECT_FALSE(Present("missing"));
  // A range past the end of the file.
  MemoryMappedFile past(F("data"), Range<long long>(20000, 30000), MemoryMappedFile::readOnlyAccess);
  EXPECT_EQ(nullptr, past.getData());
  EXPECT_TRUE(past.getRange().isEmpty());
}

}  // namespace
}  // namespace VKX
