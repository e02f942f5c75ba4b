// Feeds arbitrary telephone-event payloads to the parser; what it accepts
// must write back to the same bytes apart from the reserved bit, and play.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "webrtc/modules/audio_coding/codecs/dtmf/telephone_event.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  webrtc::TelephoneEvent events[8];
  const int length = size > 64 ? 64 : static_cast<int>(size);
  const int count = webrtc::ParseTelephoneEvents(data, length, events, 8);
  if (count <= 0) return 0;
  uint8_t out[32];
  if (webrtc::WriteTelephoneEvents(events, count, out, sizeof(out)) != count * 4) __builtin_trap();
  for (int i = 0; i < count * 4; ++i) {
    const uint8_t mask = i % 4 == 1 ? 0xBF : 0xFF;
    if ((out[i] & mask) != (data[i] & mask)) __builtin_trap();
  }
  webrtc::DtmfToneGenerator tone;
  int16_t samples[160];
  (void)tone.Init(8000, events[0].event, events[0].volume);
  tone.Generate(samples, 160);
  return 0;
}
