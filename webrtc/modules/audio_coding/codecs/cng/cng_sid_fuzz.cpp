// Feeds arbitrary SID payloads to the parser and plays noise with whatever
// parameters it accepts: the level must stay within the 16-bit range.
#include <cstddef>
#include <cstdint>

#include "webrtc/modules/audio_coding/codecs/cng/cng.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int length = size > 64 ? 64 : static_cast<int>(size);
  webrtc::SidFrame sid;
  if (!webrtc::ParseSid(data, length, &sid)) return 0;
  uint8_t out[webrtc::kCngMaxSidBytes];
  if (webrtc::WriteSid(sid, out, sizeof(out)) != 1 + sid.order) __builtin_trap();
  webrtc::ComfortNoiseGenerator generator;
  generator.Update(sid);
  int16_t noise[480];
  generator.Generate(noise, 480);
  return 0;
}
