// Telephone events (RFC 4733): the 4-byte event blocks of the payload, both
// ways, and the generator of the DTMF tone pair an event stands for. A
// payload may pack several consecutive events; each block says its event,
// whether it has ended, its volume (0 to 63, the tone's power in -dBm0) and
// its duration so far in RTP timestamp units.
//
// Pure values and single-owner objects: no threads, no locks.
#ifndef WEBRTC_MODULES_AUDIO_CODING_CODECS_DTMF_TELEPHONE_EVENT_H_
#define WEBRTC_MODULES_AUDIO_CODING_CODECS_DTMF_TELEPHONE_EVENT_H_

#include "webrtc/typedefs.h"

namespace webrtc {

enum { kTelephoneEventBytes = 4, kDtmfEvents = 16, kTelephoneEventMaxVolume = 63 };

struct TelephoneEvent {
  uint8_t event = 0;      // 0-9, 10 '*', 11 '#', 12-15 'A'-'D', others not tones
  bool end = false;
  uint8_t volume = 10;    // 0..63
  uint16_t duration = 0;  // RTP timestamp units
};

// Writes `count` event blocks: the bytes written, or 0 when `capacity` is too
// small or a volume does not fit its 6 bits.
int WriteTelephoneEvents(const TelephoneEvent* events, int count, uint8_t* out, int capacity);
// Reads the event blocks of a payload: their count, or -1 when the length is
// not a positive multiple of 4 or there are more than `max_events`.
int ParseTelephoneEvents(const uint8_t* payload, int length, TelephoneEvent* events, int max_events);

// The two sine waves of a DTMF event at its volume, phase-continuous across
// calls.
class DtmfToneGenerator {
 public:
  // False (and no tone) for an event outside 0..15 or a volume above 63.
  bool Init(int sample_rate_hz, int event, int volume);
  bool initialized() const { return initialized_; }
  // `count` samples; silence when not initialised.
  void Generate(int16_t* out, int count);
  void Reset() { initialized_ = false; }

 private:
  bool initialized_ = false;
  double step_low_ = 0, step_high_ = 0;  // radians per sample
  double phase_low_ = 0, phase_high_ = 0;
  double amplitude_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_CODECS_DTMF_TELEPHONE_EVENT_H_
