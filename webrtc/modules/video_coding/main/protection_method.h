// Packet-loss protection methods of media optimisation.
//
// VCMProtectionMethod is the interface the loss-protection logic drives on
// every rate update; media optimisation then reads the key-frame and
// delta-frame FEC factors (0..255 = 0..100 %) and hands them to the RTP
// module. VCMFecMethod is our small FEC model (factor from loss and frame
// size, residual loss and FEC cost); VCMNackFecMethod is the hybrid method the
// video channel selects, whose factors follow a loss-driven rule: FEC always
// on with a small floor, growing with loss, shrinking as frames span more
// packets.
//
// Owned by VCMLossProtectionLogic; called under the coding module's send lock.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_PROTECTION_METHOD_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_PROTECTION_METHOD_H_

#include <cstdint>

namespace webrtc {
namespace media_optimization {

enum VCMProtectionMethodEnum { kNack, kFec, kNackFec, kNone };

// What the loss-protection logic knows when it updates a method.
struct VCMProtectionParameters {
  int rtt = 0;                     // ms
  float lossPr = 0.0f;             // filtered fraction lost / 255, 0..1
  float bitRate = 0.0f;            // kbps
  float packetsPerFrame = 0.0f;    // delta frames
  float packetsPerFrameKey = 0.0f;
  float frameRate = 0.0f;
  float keyFrameSize = 0.0f;       // bytes
  uint8_t fecRateDelta = 0;
  uint8_t fecRateKey = 0;
  float residualPacketLossFec = 0.0f;
  uint16_t codecWidth = 0;
  uint16_t codecHeight = 0;
  int numLayers = 1;
};

class VCMProtectionMethod {
 public:
  explicit VCMProtectionMethod(VCMProtectionMethodEnum type) : type_(type) {}
  virtual ~VCMProtectionMethod() = default;

  virtual bool UpdateParameters(const VCMProtectionParameters* parameters) = 0;
  // FEC cost in kbps at the last update.
  virtual float RequiredBitRate() { return efficiency_; }
  virtual float RequiredPacketLossER() { return effective_packet_loss_; }
  virtual uint8_t RequiredProtectionFactorK() { return protection_factor_k_; }
  virtual uint8_t RequiredProtectionFactorD() { return protection_factor_d_; }
  virtual bool RequiredUepProtectionK() { return use_uep_protection_k_; }
  virtual bool RequiredUepProtectionD() { return use_uep_protection_d_; }
  virtual int MaxFramesFec() const { return 1; }

  VCMProtectionMethodEnum Type() const { return type_; }

 protected:
  float effective_packet_loss_ = 0.0f;
  uint8_t protection_factor_k_ = 0;
  uint8_t protection_factor_d_ = 0;
  float residual_packet_loss_fec_ = 0.0f;
  float efficiency_ = 0.0f;
  bool use_uep_protection_k_ = false;
  bool use_uep_protection_d_ = false;

 private:
  const VCMProtectionMethodEnum type_;
};

// FEC alone, a first-order model: the delta factor is twice the loss, key
// frames get half as much again; the residual loss is what remains when FEC
// repairs single losses, and the FEC cost is the delta share of the rate.
class VCMFecMethod : public VCMProtectionMethod {
 public:
  VCMFecMethod() : VCMFecMethod(kFec) {}
  bool UpdateParameters(const VCMProtectionParameters* parameters) override;

 protected:
  explicit VCMFecMethod(VCMProtectionMethodEnum type) : VCMProtectionMethod(type) {}
};

class VCMNackFecMethod : public VCMFecMethod {
 public:
  VCMNackFecMethod(int low_rtt_nack_threshold_ms = 20, int high_rtt_nack_threshold_ms = -1);
  bool UpdateParameters(const VCMProtectionParameters* parameters) override;
  int MaxFramesFec() const override { return max_frames_fec_; }

  int low_rtt_nack_threshold_ms() const { return low_rtt_nack_threshold_ms_; }
  int high_rtt_nack_threshold_ms() const { return high_rtt_nack_threshold_ms_; }

 private:
  const int low_rtt_nack_threshold_ms_;
  const int high_rtt_nack_threshold_ms_;
  const int max_frames_fec_ = 2;
};

}  // namespace media_optimization
}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_PROTECTION_METHOD_H_
