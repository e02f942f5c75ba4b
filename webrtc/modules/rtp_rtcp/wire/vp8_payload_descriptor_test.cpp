/*
 * Checks the VP8 descriptor writer and parser against fixed byte sequences, then against input
 * they must refuse. Each golden case is written, measured and parsed back, so an error made the
 * same way in both directions still shows up against the literal bytes.
 */
#include "webrtc/modules/rtp_rtcp/wire/vp8_payload_descriptor.h"

#include <gtest/gtest.h>

#include <vector>

namespace webrtc {
namespace {

// Passing -1 for picture_id, tl0, tid or key_idx leaves that field out of the descriptor.
Vp8PayloadDescriptor Make(bool start, uint8_t pid, int16_t picture_id, int16_t tl0, int8_t tid, bool sync,
                          int8_t key_idx, bool non_reference = false) {
  Vp8PayloadDescriptor d;
  d.start_of_partition = start;
  d.partition_id = pid;
  d.picture_id = picture_id;
  d.tl0_pic_idx = tl0;
  d.temporal_idx = tid;
  d.layer_sync = sync;
  d.key_idx = key_idx;
  d.non_reference = non_reference;
  return d;
}

// Golden bytes both ways.
TEST(Vp8PayloadDescriptorTest, GoldenBytes) {
  // The last case sets each optional field: 0x82 is the extension flag plus partition 2, 0xF0 the
  // four presence bits, 0x81 0x2C picture id 300, 0x07 the TL0 index, and 0xA5 temporal index 2
  // with sync and key index 5.
  struct Case {
    const char* name;
    Vp8PayloadDescriptor d;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"bare start of partition 0", Make(true, 0, -1, -1, -1, false, -1), {0x10}},
      {"non-reference, partition 3", Make(false, 3, -1, -1, -1, false, -1, true), {0x23}},
      {"7-bit picture id", Make(true, 0, 0x55, -1, -1, false, -1), {0x90, 0x80, 0x55}},
      {"15-bit picture id", Make(true, 1, 0x1234, -1, -1, false, -1), {0x91, 0x80, 0x92, 0x34}},
      {"all fields", Make(false, 2, 300, 7, 2, true, 5), {0x82, 0xF0, 0x81, 0x2C, 0x07, 0xA5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t out[vp8::kMaxDescriptorLength];
    // Must be an ASSERT: the next line reads that many bytes from `out`, which would be
    // uninitialized had the write failed.
    ASSERT_EQ(c.bytes.size(), vp8::WriteDescriptor(c.d, out, sizeof(out)));
    EXPECT_EQ(c.bytes, std::vector<uint8_t>(out, out + c.bytes.size()));
    EXPECT_EQ(c.bytes.size(), vp8::DescriptorLength(c.d));
    Vp8PayloadDescriptor back;
    size_t header = 0;
    ASSERT_TRUE(vp8::ParseDescriptor(c.bytes.data(), c.bytes.size(), &back, &header));
    EXPECT_EQ(c.bytes.size(), header);
    EXPECT_EQ(c.d.picture_id, back.picture_id);
    EXPECT_EQ(c.d.partition_id, back.partition_id);
    EXPECT_EQ(c.d.start_of_partition, back.start_of_partition);
    EXPECT_EQ(c.d.non_reference, back.non_reference);
    EXPECT_EQ(c.d.tl0_pic_idx, back.tl0_pic_idx);
    EXPECT_EQ(c.d.temporal_idx, back.temporal_idx);
    EXPECT_EQ(c.d.layer_sync, back.layer_sync);
    EXPECT_EQ(c.d.key_idx, back.key_idx);
  }
}

TEST(Vp8PayloadDescriptorTest, TruncatedAndOutOfRange) {
  const std::vector<uint8_t> full = {0x82, 0xF0, 0x81, 0x2C, 0x07, 0xA5};
  // Prefixes of 0 to 5 bytes cut the descriptor before each of its bytes in turn, including
  // between the two picture id bytes, so each one must fail.
  for (size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    Vp8PayloadDescriptor d;
    size_t header = 0;
    EXPECT_EQ(n == 0 ? false : n >= 6, vp8::ParseDescriptor(full.data(), n, &d, &header));
  }
  uint8_t out[vp8::kMaxDescriptorLength];
  // One past the limit for the partition (7) and, below, for the temporal index (3). The last call
  // has valid fields but needs 4 bytes and is given 3.
  EXPECT_EQ(0u, vp8::WriteDescriptor(Make(true, 8, -1, -1, -1, false, -1), out, sizeof(out)));
  EXPECT_EQ(0u, vp8::WriteDescriptor(Make(true, 0, -1, -1, 4, false, -1), out, sizeof(out)));
  EXPECT_EQ(0u, vp8::WriteDescriptor(Make(true, 0, 0x1234, -1, -1, false, -1), out, 3));
}

}  // namespace
}  // namespace webrtc
