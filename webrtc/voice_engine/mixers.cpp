/*
 * Moves 10 ms blocks between the application's buffers and the channels. The transmit side copies
 * the input into one frame and offers it to each sending channel in turn; the output side pulls a
 * frame from each playing channel and adds them up. Both walk a copy of the channel list, whose
 * owners keep the channels alive during the pass without holding the manager's lock.
 */
#include "webrtc/voice_engine/mixers.h"

#include <algorithm>
#include <cstring>

namespace webrtc {
namespace VOE {

int32_t TransmitMixer::EncodeAndSend(const int16_t* audio, int samples_per_channel, int channels,
                                     int sample_rate_hz) {
  // At 48000 Hz a block must have 480 samples per channel, which makes 960 values in stereo.
  if (audio == nullptr || channels < 1 || channels > 2 || sample_rate_hz <= 0 ||
      samples_per_channel != sample_rate_hz / 100 || samples_per_channel * channels > AudioFrame::kMaxDataSizeSamples) {
    return -1;
  }
  AudioFrame frame;
  frame.samples_per_channel_ = samples_per_channel;
  frame.num_channels_ = channels;
  frame.sample_rate_hz_ = sample_rate_hz;
  memcpy(frame.data_, audio, samples_per_channel * channels * sizeof(int16_t));
  level_.ComputeLevel(frame.data_, samples_per_channel * channels);
  VKX::List<ChannelOwner> list;
  channels_->GetAllChannels(&list);
  int32_t result = 0;
  for (VKX::ssize i = 0; i < list.size(); ++i) {
    Channel* channel = list.at(i).channel();
    // The channels share this frame, and each overwrites its timestamp with its own before
    // encoding. A failure is remembered but does not keep the remaining channels from sending.
    if (channel->Sending() && channel->EncodeAndSend(&frame) != 0) result = -1;
  }
  return result;
}

int32_t OutputMixer::MixActiveChannels(int sample_rate_hz, int16_t* out, int capacity) {
  const int n = sample_rate_hz / 100;
  if (out == nullptr || n <= 0 || n > capacity) return -1;
  mix_.assign(n, 0);
  VKX::List<ChannelOwner> list;
  channels_->GetAllChannels(&list);
  for (VKX::ssize i = 0; i < list.size(); ++i) {
    Channel* channel = list.at(i).channel();
    AudioFrame frame;
    // The order matters: a channel that is not playing is never asked for audio. One that fails or
    // returns another block length adds nothing to the mix.
    if (!channel->Playing() || channel->GetAudioFrame(sample_rate_hz, &frame) != 0 ||
        frame.samples_per_channel_ != n) {
      continue;
    }
    for (int s = 0; s < n; ++s) {
      // Stereo is averaged to mono, so it weighs no more than a mono channel.
      mix_[s] += frame.num_channels_ == 2 ? (frame.data_[2 * s] + frame.data_[2 * s + 1]) / 2 : frame.data_[s];
    }
  }
  // Sums are kept in 32 bits and limited only here, so 20000 + 20000 becomes 32767 instead of
  // wrapping to a negative value.
  for (int s = 0; s < n; ++s) out[s] = static_cast<int16_t>(std::clamp(mix_[s], -32768, 32767));
  level_.ComputeLevel(out, n);
  return 0;
}

}  // namespace VOE
}  // namespace webrtc
