// Test signals for the audio engine's tests and benchmarks: sine tones,
// the best normalised correlation of a played-out signal with its source
// over a range of delays, the amplitude of one frequency, and the longest run
// of silence. Pure functions.
#ifndef TESTING_AUDIO_AUDIO_SIGNAL_H_
#define TESTING_AUDIO_AUDIO_SIGNAL_H_

#include <cstdint>
#include <vector>

namespace testing_audio {

// `samples` per channel of a `hz` sine at `amplitude`, starting at sample
// `start`; channels interleaved, every channel the same.
std::vector<int16_t> Sine(int rate, int channels, int samples, double hz, int amplitude = 8000, int start = 0);

// The largest normalised correlation of `out[lag + i]` with `ref[i]` for
// lags 0..max_lag over `window` samples of `ref` from `ref_start`; *best_lag
// gets its lag when not null.
double BestCorrelation(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, int ref_start, int window,
                       int max_lag, int* best_lag = nullptr);

// The amplitude of the `hz` component of signal[from, from + count) at
// `rate` (one bin of a discrete Fourier transform at that frequency).
double ToneAmplitude(const std::vector<int16_t>& signal, int from, int count, int rate, double hz);

// The longest run of samples whose magnitude is at most `threshold`, within
// [from, to).
int LongestQuietRun(const std::vector<int16_t>& signal, int from, int to, int threshold = 0);

// One channel of interleaved audio.
std::vector<int16_t> Channel(const std::vector<int16_t>& interleaved, int channels, int channel);

}  // namespace testing_audio

#endif  // TESTING_AUDIO_AUDIO_SIGNAL_H_
