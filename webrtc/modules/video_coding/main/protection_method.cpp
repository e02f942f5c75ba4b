/*
 * Turns filtered loss and average packets per frame into FEC factors from 0 to 255 for key and
 * delta frames. The plain FEC update sets factors, residual loss and cost from loss alone; the
 * NACK/FEC update runs it first, then replaces only the two factors with values worked out per
 * group of frames.
 */
#include "webrtc/modules/video_coding/main/protection_method.h"

#include <algorithm>

#include "common/logging/message_logger.h"

namespace webrtc {
namespace media_optimization {
namespace {

constexpr uint8_t kNoLossFactor = 6;
constexpr uint8_t kMinKeyFactor = 13;
constexpr uint8_t kMinDeltaFactor = 8;

// FEC factor for a group of `packets` packets under loss odds `alpha`: fewer
// packets per group need relatively more repair packets.
uint8_t GroupFactor(float alpha, float packets, uint8_t floor) {
  // No packets yet: 128 / packets is infinite, which selects the first branch.
  const float per_packet = packets > 0.0f ? 128.0f / packets : 0.0f;
  float x;
  if (packets <= 0.0f || per_packet + 0.000001f > 256.0f * alpha) {
    x = 255.0f * alpha + 0.5f;
  } else {
    // Both branches stay within 0..255 as long as alpha is at most 1, so the mask below changes
    // nothing then.
    x = 256.0f * alpha - per_packet;
  }
  const uint8_t factor = static_cast<uint8_t>(static_cast<int>(x) & 0xff);
  return std::max(factor, floor);
}

}  // namespace

bool VCMFecMethod::UpdateParameters(const VCMProtectionParameters* parameters) {
  const float loss = std::clamp(parameters->lossPr, 0.0f, 1.0f);
  // Loss 0.1 gives 51 for delta and 51 * 3 / 2 = 76 for key frames; from a loss of one half both
  // are 255.
  const int delta = std::min(255, static_cast<int>(2.0f * loss * 255.0f + 0.5f));
  const int key = std::min(255, delta * 3 / 2);
  protection_factor_d_ = static_cast<uint8_t>(delta);
  protection_factor_k_ = static_cast<uint8_t>(key);
  use_uep_protection_d_ = false;
  use_uep_protection_k_ = false;
  residual_packet_loss_fec_ = delta > 0 ? loss * loss : loss;
  effective_packet_loss_ = residual_packet_loss_fec_;
  efficiency_ = parameters->bitRate * static_cast<float>(delta) / 255.0f;
  return true;
}

VCMNackFecMethod::VCMNackFecMethod(int low_rtt_nack_threshold_ms, int high_rtt_nack_threshold_ms)
    : VCMFecMethod(kNackFec),
      low_rtt_nack_threshold_ms_(low_rtt_nack_threshold_ms),
      high_rtt_nack_threshold_ms_(high_rtt_nack_threshold_ms) {
  protection_factor_k_ = kNoLossFactor;
  protection_factor_d_ = kNoLossFactor;
}

bool VCMNackFecMethod::UpdateParameters(const VCMProtectionParameters* parameters) {
  // Must come first, since it overwrites the factors. Residual loss and FEC cost keep the values
  // of this simpler model.
  VCMFecMethod::UpdateParameters(parameters);

  // FEC runs beside NACK at every round-trip time; only loss and frame size
  // decide the factors.
  const float loss = parameters->lossPr;
  if (loss < 0.00001f) {
    protection_factor_k_ = kNoLossFactor;
    protection_factor_d_ = kNoLossFactor;
    VKX_LOGGER("kzpc_rte").info("VCMNackFecMethod:: UpdateParameters () fec_k  %u  fec_d  %u  "
                                "org_lossPr  %g ",
                                protection_factor_k_, protection_factor_d_, loss);
    return true;
  }
  // The cap keeps alpha at 1 or below and the divisor away from zero when everything is lost.
  const float capped = std::min(loss, 0.5f);
  const float alpha = capped / (1.0f - capped);
  const float frames = static_cast<float>(MaxFramesFec());
  // A key group is one key frame plus delta frames: with two frames, 4 key packets and 1 delta
  // packet make 5.
  const float per_key_group =
      (frames - 1.0f) * parameters->packetsPerFrame + parameters->packetsPerFrameKey;
  const float per_delta_group = frames * parameters->packetsPerFrame;
  protection_factor_k_ = GroupFactor(alpha, per_key_group, kMinKeyFactor);
  protection_factor_d_ = GroupFactor(alpha, per_delta_group, kMinDeltaFactor);
  VKX_LOGGER("kzpc_rte").info(
      "VCMNackFecMethod:: UpdateParameters () fec_k  %u  fec_d  %u  loss_ratio  %g  alpha  %g  "
      "org_lossPr  %g  packetsPerKey  %g  packetsPerDelta  %g ",
      protection_factor_k_, protection_factor_d_, capped, alpha, loss, per_key_group,
      per_delta_group);
  return true;
}

}  // namespace media_optimization
}  // namespace webrtc
