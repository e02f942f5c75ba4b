// Any bytes: the parser stays inside them, and what it reads writes back to
// the same number of descriptor bytes.
#include <cstdlib>

#include "webrtc/modules/rtp_rtcp/wire/vp8_payload_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  webrtc::Vp8PayloadDescriptor d;
  size_t header = 0;
  if (!webrtc::vp8::ParseDescriptor(data, size, &d, &header)) return 0;
  if (header > size || header > webrtc::vp8::kMaxDescriptorLength) std::abort();
  uint8_t out[webrtc::vp8::kMaxDescriptorLength];
  const size_t written = webrtc::vp8::WriteDescriptor(d, out, sizeof(out));
  if (written == 0 || written > header) std::abort();
  webrtc::Vp8PayloadDescriptor again;
  size_t again_header = 0;
  if (!webrtc::vp8::ParseDescriptor(out, written, &again, &again_header) || again_header != written) std::abort();
  if (again.picture_id != d.picture_id || again.partition_id != d.partition_id ||
      again.tl0_pic_idx != d.tl0_pic_idx || again.key_idx != d.key_idx || again.temporal_idx != d.temporal_idx) {
    std::abort();
  }
  return 0;
}
