/*
 * Generates interleaved 16-bit tones and measures recorded samples against them. Sine makes the
 * reference, Channel takes one channel out of interleaved audio, and the remaining functions score
 * a mono sample sequence for delay, level or gaps. Nothing is kept between calls.
 */
#include "testing/audio/audio_signal.h"

#include <cmath>
#include <cstdlib>

namespace testing_audio {

std::vector<int16_t> Sine(int rate, int channels, int samples, double hz, int amplitude, int start) {
  std::vector<int16_t> out(static_cast<size_t>(samples) * channels);
  for (int i = 0; i < samples; ++i) {
    // Adding start keeps the phase continuous across blocks: 480 samples from 0, then 480 from
    // 480, join without a jump.
    const double v = amplitude * std::sin(2 * M_PI * hz * (start + i) / rate);
    for (int c = 0; c < channels; ++c) out[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(v);
  }
  return out;
}

double BestCorrelation(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, int ref_start, int window,
                       int max_lag, int* best_lag) {
  // Below the lowest possible correlation of -1, so the first lag that fits replaces it; -2 comes
  // back when no window fits, with *best_lag untouched.
  double best = -2;
  for (int lag = 0; lag <= max_lag; ++lag) {
    if (ref_start + window > static_cast<int>(ref.size()) || ref_start + lag + window > static_cast<int>(out.size())) {
      break;
    }
    double xy = 0, xx = 0, yy = 0;
    for (int i = 0; i < window; ++i) {
      const double x = ref[ref_start + i];
      const double y = out[ref_start + lag + i];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    // Dividing by both energies cancels gain, so a half-volume copy still scores 1. A silent
    // window scores 0 instead of dividing by zero.
    const double c = (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : 0;
    if (c > best) {
      best = c;
      if (best_lag != nullptr) *best_lag = lag;
    }
  }
  return best;
}

double ToneAmplitude(const std::vector<int16_t>& signal, int from, int count, int rate, double hz) {
  double re = 0, im = 0;
  for (int i = 0; i < count && from + i < static_cast<int>(signal.size()); ++i) {
    const double phase = 2 * M_PI * hz * i / rate;
    re += signal[from + i] * std::cos(phase);
    im += signal[from + i] * std::sin(phase);
  }
  // Over whole periods a sine of amplitude 8000 sums to 8000 * count / 2, which the factor 2 /
  // count turns back into 8000.
  return count > 0 ? 2 * std::sqrt(re * re + im * im) / count : 0;
}

int LongestQuietRun(const std::vector<int16_t>& signal, int from, int to, int threshold) {
  int longest = 0, run = 0;
  for (int i = from; i < to && i < static_cast<int>(signal.size()); ++i) {
    run = std::abs(signal[i]) <= threshold ? run + 1 : 0;
    if (run > longest) longest = run;
  }
  return longest;
}

std::vector<int16_t> Channel(const std::vector<int16_t>& interleaved, int channels, int channel) {
  std::vector<int16_t> out;
  out.reserve(interleaved.size() / channels);
  for (size_t i = channel; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
  return out;
}

}  // namespace testing_audio
