/*
 * Finds NAL units by scanning for start codes. One search helper serves all the functions, which
 * either step from unit to unit until a wanted type appears or measure the first unit by locating
 * the code after it.
 */
#include "webrtc/modules/rtp_rtcp/wire/h264_nalu.h"

namespace webrtc {
namespace ModuleRTPUtility {
namespace {

// Index of the first byte after the next 00 00 01 at or after `from`, or 0.
size_t NextStartCode(const uint8_t* data, size_t length, size_t from) {
  // Adding to `i` avoids the wrap that `length - 3` would have on short buffers. A hit returns at
  // least 3, so 0 can mean none.
  for (size_t i = from; i + 3 <= length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i + 3;
  }
  return 0;
}

uint8_t FirstNaluSkipping(const uint8_t* data, size_t length, bool skip_sei) {
  if (data == nullptr || length < 5) return 0;
  size_t pos = 0;
  while ((pos = NextStartCode(data, length, pos)) != 0) {
    // A start code that ends the buffer has no header byte to read.
    if (pos >= length) return 0;
    const uint8_t nal = data[pos];
    const uint8_t type = nal & 0x1F;
    if (type != 9 && !(skip_sei && type == 6)) return nal;
  }
  return 0;
}

}  // namespace

uint8_t GetH264NaluPayload(const uint8_t* data, size_t length) {
  return FirstNaluSkipping(data, length, false);
}

uint8_t GetH264FrameNaluPayload(const uint8_t* data, size_t length) {
  return FirstNaluSkipping(data, length, true);
}

bool LeadingStartCodePrefix(const uint8_t* data, size_t length) {
  if (data == nullptr || length < 5) return false;
  return NextStartCode(data, length, 0) != 0;
}

const uint8_t* ExtractNaluPayload(const uint8_t* data, size_t length, size_t* out_length) {
  *out_length = 0;
  if (data == nullptr || length <= 4) return nullptr;
  const size_t start = NextStartCode(data, length, 0);
  if (start == 0) {
    *out_length = length;
    return data;
  }
  // For 00 00 00 01 65 88 00 00 00 01 41, `start` is 4 and `next` is 10, so the length is 7 - 1 -
  // 4 = 2.
  const size_t next = NextStartCode(data, length, start);
  if (next == 0) {
    *out_length = length - start;
  } else {
    // Up to one byte before the next 00 00 01 (the zero of a 4-byte code).
    const size_t code_at = next - 3;
    *out_length = code_at > start ? code_at - 1 - start : 0;
  }
  return data + start;
}

}  // namespace ModuleRTPUtility
}  // namespace webrtc
