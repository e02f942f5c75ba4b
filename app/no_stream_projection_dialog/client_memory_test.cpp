// The client's memory as its status file tells it: resident and swapped.
#include "app/no_stream_projection_dialog/client_memory.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct StatusCase {
  const char* name;
  const char* status;
  // Expected result in bytes, or -1 where no usable resident figure can be read.
  int64_t bytes;
};

TEST(ClientMemoryTest, ResidentAndSwappedFromTheStatusFile) {
  // The last VmRSS figure parses as a valid 64-bit number, so only the range check rejects it,
  // before the multiplication by 1024 could overflow.
  const StatusCase cases[] = {
      {"resident and swapped", "Name:\tbeamora\nVmHWM:\t  900000 kB\nVmRSS:\t  143360 kB\nVmSwap:\t    2048 kB\n",
       (143360 + 2048) * int64_t{1024}},
      {"no swap accounting", "VmPeak:\t 5000000 kB\nVmRSS:\t 3145729 kB\n", 3145729 * int64_t{1024}},
      {"no resident figure", "Name:\tbeamora\nVmSwap:\t 10 kB\n", -1},
      {"not a number", "VmRSS:\t lots kB\n", -1},
      {"another unit", "VmRSS:\t 12 MB\n", -1},
      {"beyond any figure", "VmRSS:\t 9223372036854775807 kB\n", -1},
      {"empty", "", -1},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.bytes, ClientMemoryBytesFromStatus(c.status));
  }
}

// This process's figure grows with what it keeps.
TEST(ClientMemoryTest, TheProcessFigureFollowsItsMemory) {
  const int64_t before = ClientMemoryBytes();
  // A failed reading gives -1, which would make the growth check below meaningless.
  ASSERT_GT(before, 0);
  // Filling writes to all 64 MiB, so the pages count as resident or swapped, not merely reserved.
  std::vector<char> kept(64 << 20, 1);
  // Asking for 48 of the 64 MiB leaves 16 MiB of slack for other memory released or reused between
  // the readings.
  EXPECT_GE(ClientMemoryBytes(), before + (48 << 20));
  EXPECT_EQ(1, kept[kept.size() - 1]);
}

}  // namespace
