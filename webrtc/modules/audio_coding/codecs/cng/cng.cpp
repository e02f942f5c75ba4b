/*
 * Turns background noise into a level and reflection coefficients, and turns those back into
 * noise. On the send side Encode smooths the autocorrelation from block to block, and when a SID
 * is due Analyse reduces it to a frame that WriteSid serialises. On the receive side a frame from
 * ParseSid goes to Update, which derives a recursive filter and its excitation gain, and Generate
 * then runs random numbers through that filter. Both sides use StepUp to build the predictor, so
 * their coefficient sign convention must stay the same.
 */
#include "webrtc/modules/audio_coding/codecs/cng/cng.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace webrtc {
namespace {

constexpr double kFullScale = 32767.0;
constexpr int kQuietestDbov = 127;
// Weight of the newest block in the smoothed autocorrelation.
constexpr double kNewBlockWeight = 0.5;

// Byte 191 gives 64 / 128 = 0.5, 127 gives 0 and 0 gives about -0.992.
double ReflectionOf(uint8_t quantised) { return (quantised - 127) / 128.0; }

// Inverse of ReflectionOf, rounded to the nearest step: 0.5 becomes 64 + 127 = 191. The upper
// limit is 254 because 255 would decode to exactly 1.
uint8_t Quantise(double reflection) {
  const long n = std::lround(reflection * 128.0) + 127;
  return static_cast<uint8_t>(std::clamp(n, 0L, 254L));
}

// Extends a direct-form predictor of order i by the reflection coefficient k.
void StepUp(double* predictor, int i, double k) {
  // The update combines each coefficient with its mirror image, so it must read the old values,
  // not ones already overwritten. For example {0.5} extended by k = -0.5 becomes {0.75, -0.5}.
  double previous[kCngMaxOrder];
  std::copy(predictor, predictor + i, previous);
  predictor[i] = k;
  for (int j = 0; j < i; ++j) predictor[j] = previous[j] - k * previous[i - 1 - j];
}

// The input is a power, hence the factor 10 and the squared full scale: an RMS of 3277 is a
// hundredth of full-scale power and gives 20. Zero returns early because its logarithm is not
// finite.
int DbovOfMeanSquare(double mean_square) {
  if (mean_square <= 0) return kQuietestDbov;
  const long level = std::lround(-10.0 * std::log10(mean_square / (kFullScale * kFullScale)));
  return static_cast<int>(std::clamp(level, 0L, static_cast<long>(kQuietestDbov)));
}

}  // namespace

int LevelDbov(const int16_t* samples, int count) {
  if (count <= 0) return kQuietestDbov;
  double sum = 0;
  // Summed in double because two squares of -32768 already exceed a 32-bit int.
  for (int i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return DbovOfMeanSquare(sum / count);
}

int WriteSid(const SidFrame& sid, uint8_t* out, int capacity) {
  const int order = std::clamp(sid.order, 0, static_cast<int>(kCngMaxOrder));
  // Checked before the first write, so a buffer that is too small is left untouched.
  if (capacity < 1 + order) return 0;
  out[0] = static_cast<uint8_t>(std::clamp(sid.level_dbov, 0, kQuietestDbov));
  std::copy(sid.reflection, sid.reflection + order, out + 1);
  return 1 + order;
}

// The order is not carried in the payload but follows from its length: 3 bytes mean 2
// coefficients. On failure `sid` is unchanged; on success entries past the order keep what they
// held.
bool ParseSid(const uint8_t* payload, int length, SidFrame* sid) {
  if (payload == nullptr || length < 1) return false;
  sid->level_dbov = payload[0] & 0x7F;
  sid->order = std::min(length - 1, static_cast<int>(kCngMaxOrder));
  std::copy(payload + 1, payload + 1 + sid->order, sid->reflection);
  return true;
}

ComfortNoiseEncoder::ComfortNoiseEncoder(int sample_rate_hz, int sid_interval_ms, int order)
    : sample_rate_hz_(sample_rate_hz),
      sid_interval_ms_(sid_interval_ms),
      order_(std::clamp(order, 0, static_cast<int>(kCngMaxOrder))) {}

int ComfortNoiseEncoder::Encode(const int16_t* samples, int count, bool force_sid, uint8_t* out) {
  if (count <= 0 || sample_rate_hz_ <= 0) return 0;
  // A forced SID starts a new run of noise, so the smoothed values of the previous run are
  // dropped.
  if (force_sid) have_correlation_ = false;
  for (int lag = 0; lag <= order_; ++lag) {
    double sum = 0;
    // Products stay within this block. Dividing by `count` at every lag, though higher lags have
    // fewer products, keeps the sequence a valid autocorrelation for the recursion in Analyse.
    for (int n = lag; n < count; ++n) sum += static_cast<double>(samples[n]) * samples[n - lag];
    sum /= count;
    correlation_[lag] = have_correlation_ ? (1 - kNewBlockWeight) * correlation_[lag] + kNewBlockWeight * sum : sum;
  }
  // Set only after the loop, so that on the first block every lag takes its raw value and not an
  // average with stale data.
  have_correlation_ = true;
  // 320 samples at 16000 Hz add 20 ms, so with an interval of 100 ms every fifth such block sends
  // a SID. A forced one restarts the count too.
  ms_since_sid_ += count * 1000 / sample_rate_hz_;
  if (!force_sid && ms_since_sid_ < sid_interval_ms_) return 0;
  ms_since_sid_ = 0;
  return WriteSid(Analyse(), out, kCngMaxSidBytes);
}

SidFrame ComfortNoiseEncoder::Analyse() const {
  SidFrame sid;
  sid.level_dbov = DbovOfMeanSquare(correlation_[0]);
  sid.order = order_;
  // Levinson-Durbin on the autocorrelation, with a little white noise added
  // to keep the recursion well conditioned.
  double error = correlation_[0] * 1.0001 + 1e-9;
  double predictor[kCngMaxOrder] = {};
  for (int i = 0; i < order_; ++i) {
    // What remains of the correlation at lag i + 1 after the current predictor's share is removed;
    // divided by the prediction error it gives the next reflection coefficient. With correlations
    // 100 and 50 the first k is about 0.5, carried as 191.
    double acc = correlation_[i + 1];
    for (int j = 0; j < i; ++j) acc -= predictor[j] * correlation_[i - j];
    const double k = std::clamp(acc / error, -0.99, 0.99);
    StepUp(predictor, i, k);
    // Since |k| is held to 0.99, the error shrinks but stays positive for the next division.
    error *= 1 - k * k;
    sid.reflection[i] = Quantise(k);
  }
  return sid;
}

ComfortNoiseGenerator::ComfortNoiseGenerator() { Reset(); }

void ComfortNoiseGenerator::Reset() {
  has_parameters_ = false;
  order_ = 0;
  std::fill(std::begin(predictor_), std::end(predictor_), 0.0);
  std::fill(std::begin(history_), std::end(history_), 0.0);
  excitation_gain_ = 0;
  // A fixed seed makes the noise after a reset repeatable for the same SID frames.
  seed_ = 12345;
}

// The filter history and the seed are kept, so a new SID changes the noise without restarting it.
void ComfortNoiseGenerator::Update(const SidFrame& sid) {
  order_ = std::clamp(sid.order, 0, static_cast<int>(kCngMaxOrder));
  // The reflection coefficients to a direct-form predictor; the excitation's
  // power is what the predictor leaves of the noise's.
  std::fill(std::begin(predictor_), std::end(predictor_), 0.0);
  double residual = 1.0;
  for (int i = 0; i < order_; ++i) {
    // A coefficient of 255 would be 1: keep the filter strictly stable.
    const double k = std::clamp(ReflectionOf(sid.reflection[i]), -0.995, 0.995);
    StepUp(predictor_, i, k);
    residual *= 1 - k * k;
  }
  const double mean_square = kFullScale * kFullScale * std::pow(10.0, -std::clamp(sid.level_dbov, 0, 127) / 10.0);
  // Uniform excitation in [-1, 1) has a mean square of 1/3.
  excitation_gain_ = std::sqrt(3.0 * mean_square * residual);
  has_parameters_ = true;
}

void ComfortNoiseGenerator::Generate(int16_t* out, int count) {
  for (int n = 0; n < count; ++n) {
    if (!has_parameters_) {
      out[n] = 0;
      continue;
    }
    // Unsigned arithmetic wraps modulo 2^32, as this linear congruential generator needs; read as
    // signed and divided by 2^31, the state falls in [-1, 1).
    seed_ = seed_ * 1664525u + 1013904223u;
    const double uniform = static_cast<int32_t>(seed_) / 2147483648.0;
    double y = excitation_gain_ * uniform;
    for (int j = 0; j < order_; ++j) y += predictor_[j] * history_[j];
    // Clamped before it enters the history, so the feedback stays bounded as well as the 16-bit
    // output.
    y = std::clamp(y, -32768.0, 32767.0);
    // Shifts from the oldest end; the other direction would copy the newest value into every slot.
    for (int j = order_ - 1; j > 0; --j) history_[j] = history_[j - 1];
    if (order_ > 0) history_[0] = y;
    out[n] = static_cast<int16_t>(std::lround(y));
  }
}

}  // namespace webrtc
