// Comfort noise: the SID frame of RFC 3389 (noise level and spectral shape),
// the send side's analysis of background noise into SID frames, and the
// receive side's generator of noise with those parameters.
//
// Levels are in -dBov, 0 (full scale: an RMS of 32767) to 127. Spectral
// shape is a set of reflection coefficients, each carried in one byte N as
// (N - 127) / 128.
//
// Pure values and single-owner objects: no threads, no locks.
#ifndef WEBRTC_MODULES_AUDIO_CODING_CODECS_CNG_CNG_H_
#define WEBRTC_MODULES_AUDIO_CODING_CODECS_CNG_CNG_H_

#include "webrtc/typedefs.h"

namespace webrtc {

enum { kCngMaxOrder = 12, kCngMaxSidBytes = 1 + kCngMaxOrder };

struct SidFrame {
  int level_dbov = 127;  // noise level below full scale, 0..127
  int order = 0;         // reflection coefficients in use
  uint8_t reflection[kCngMaxOrder] = {};  // quantised as carried
};

// The level of `count` samples in -dBov, 0..127 (127 for silence).
int LevelDbov(const int16_t* samples, int count);

// Writes a SID frame: 1 + order bytes, or 0 when `capacity` is too small.
int WriteSid(const SidFrame& sid, uint8_t* out, int capacity);
// Reads a SID frame: false for an empty payload. The level byte's unused top
// bit is ignored, and so are coefficients beyond kCngMaxOrder.
[[nodiscard]] bool ParseSid(const uint8_t* payload, int length, SidFrame* sid);

// Analyses background noise (mono) into SID frames.
class ComfortNoiseEncoder {
 public:
  // A SID leaves at least every `sid_interval_ms` while noise is given;
  // `order` reflection coefficients (at most kCngMaxOrder) describe it.
  ComfortNoiseEncoder(int sample_rate_hz, int sid_interval_ms, int order);

  // Takes `count` samples of noise. Writes a SID to `out` (kCngMaxSidBytes)
  // when `force_sid` is set or the interval has passed since the last one:
  // its length; otherwise 0.
  int Encode(const int16_t* samples, int count, bool force_sid, uint8_t* out);

 private:
  SidFrame Analyse() const;

  const int sample_rate_hz_;
  const int sid_interval_ms_;
  const int order_;
  int ms_since_sid_ = 0;
  // Autocorrelation per sample, smoothed over the noise since the run began.
  double correlation_[kCngMaxOrder + 1] = {};
  bool have_correlation_ = false;
};

// Generates noise with the level and spectral shape of the last SID frame.
class ComfortNoiseGenerator {
 public:
  ComfortNoiseGenerator();

  void Update(const SidFrame& sid);
  bool has_parameters() const { return has_parameters_; }
  // `count` samples; silence before the first SID.
  void Generate(int16_t* out, int count);
  // Forgets the parameters and the filter's memory.
  void Reset();

 private:
  bool has_parameters_ = false;
  int order_ = 0;
  double predictor_[kCngMaxOrder] = {};  // direct form, from the reflection coefficients
  double history_[kCngMaxOrder] = {};    // last outputs, newest first
  double excitation_gain_ = 0;
  uint32_t seed_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_CODECS_CNG_CNG_H_
