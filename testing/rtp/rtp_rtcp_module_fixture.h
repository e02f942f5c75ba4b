// A transport that records every packet, and a module fixture
// configured as the client sends (payload 125 "OPENH264", frame-property
// extension id 4, SSRC 0x5A5A5A5A, history of 600 packets).
#ifndef TESTING_RTP_RTP_RTCP_MODULE_FIXTURE_H_
#define TESTING_RTP_RTP_RTCP_MODULE_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "testing/rtp/recording_transport.h"
#include "webrtc/modules/rtp_rtcp/rtp_rtcp_impl.h"

namespace webrtc {

using testing_rtp::RecordingTransport;

constexpr uint32_t kOurSsrc = 0x5A5A5A5A;
constexpr uint32_t kBoxSsrc = 0x0B0C0D0E;
constexpr int8_t kH264PayloadType = 125;

// Builds a module that is already sending, with its packets caught by `transport_` and its
// callbacks noted by the observers below. Time comes from `clock_`, a simulated clock. A derived
// fixture passes true to put a pacer between the module and the transport.
class RtpRtcpModuleTest : public ::testing::Test {
 protected:
  explicit RtpRtcpModuleTest(bool with_pacer = false) : clock_(1000000000) {
    // The pacer and the module need each other: the module's configuration takes the pacer, so the
    // pacer is made first, and its callback gets the module once that exists. Without a pacer the
    // configuration carries null.
    if (with_pacer) pacer_.reset(new PacedSender(&clock_, &pacer_callback_, 100000, 1.0f, [](int) {}));
    RtpRtcpConfiguration config;
    config.id = 3;
    config.clock = &clock_;
    config.outgoing_transport = &transport_;
    config.paced_sender = pacer_.get();
    config.intra_frame_callback = &intra_;
    config.bandwidth_callback = &bandwidth_;
    config.rtcp_feedback = &feedback_;
    module_.reset(new ModuleRtpRtcpImpl(config));
    pacer_callback_.module = module_.get();
    module_->SetSSRC(kOurSsrc);
    module_->SetSequenceNumber(1000);
    EXPECT_EQ(0, module_->RegisterSendPayload("OPENH264", kH264PayloadType));
    EXPECT_EQ(0, module_->RegisterSendRtpHeaderExtension(kRtpExtensionVideoFrameProperty, 4));
    module_->SetStorePacketsStatus(true, 600);
    module_->SetSendingStatus(true);
  }

  // Hands the pacer's send decision back to the module, which then sends the packet; `module` must
  // be set before the pacer runs.
  struct PacerCallback : PacedSender::Callback {
    bool TimeToSendPacket(uint32_t ssrc, uint16_t seq, int64_t capture_time_ms) override {
      return module->TimeToSendPacket(ssrc, seq, capture_time_ms);
    }
    ModuleRtpRtcpImpl* module = nullptr;
  };
  struct IntraObserver : RtcpIntraFrameObserver {
    void OnReceivedIntraFrameRequest(uint32_t ssrc) override { requests.push_back(ssrc); }
    void OnReceivedSLI(uint32_t ssrc, uint8_t picture_id) override { sli.push_back(picture_id); }
    void OnReceivedRPSI(uint32_t ssrc, uint64_t picture_id) override { rpsi.push_back(picture_id); }
    void OnLocalSsrcChanged(uint32_t old_ssrc, uint32_t new_ssrc) override {
      ssrc_changes.push_back({old_ssrc, new_ssrc});
    }
    std::vector<uint32_t> requests;
    std::vector<uint8_t> sli;
    std::vector<uint64_t> rpsi;
    std::vector<std::pair<uint32_t, uint32_t>> ssrc_changes;
  };
  struct BandwidthObserver : RtcpBandwidthObserver {
    void OnReceivedEstimatedBitrate(uint32_t bps) override { remb.push_back(bps); }
    void OnReceivedRtcpReceiverReport(const std::vector<RTCPReportBlock>& blocks, uint16_t rtt,
                                      int64_t now_ms) override {
      // Counts report blocks, not calls: one report with two blocks adds 2. The round-trip time is
      // that of the latest call only.
      reports += blocks.size();
      last_rtt = rtt;
    }
    std::vector<uint32_t> remb;
    size_t reports = 0;
    uint16_t last_rtt = 0;
  };
  struct Feedback : RtcpFeedback {
    void OnApplicationDataReceived(int32_t id, uint8_t sub_type, uint32_t name, uint16_t length,
                                   const uint8_t* data) override {
      names.push_back(name);
    }
    std::vector<uint32_t> names;
  };

  // One access unit of `size` bytes: 4-byte start code, IDR header, filler.
  static std::vector<uint8_t> AccessUnit(size_t size, uint8_t nal = 0x65) {
    std::vector<uint8_t> au(size);
    // Filler runs from 0x10 to 0xD7 and repeats every 200 bytes; it holds no zero, so it cannot
    // form a start code inside the unit.
    for (size_t i = 0; i < size; ++i) au[i] = static_cast<uint8_t>(0x10 + i % 200);
    // A unit under 5 bytes has no room for start code and header and stays plain filler.
    if (size >= 5) {
      au[0] = au[1] = au[2] = 0;
      au[3] = 1;
      // The low five bits are the NAL type: 0x65 gives 5, an IDR slice.
      au[4] = nal;
    }
    return au;
  }

  // The capture time is the simulated clock's present, but `ts` does not follow the clock: pass a
  // new one for each further frame.
  int SendFrame(std::vector<uint8_t> au, FrameType type = kVideoFrameKey, uint16_t w = 1920,
                uint16_t h = 1080, uint32_t ts = 90000) {
    RTPVideoHeader hdr;
    hdr.width = w;
    hdr.height = h;
    hdr.codec = kRtpVideoH264;
    return module_->SendOutgoingData(type, kH264PayloadType, ts, clock_.TimeInMilliseconds(),
                                     au.data(), static_cast<uint32_t>(au.size()), nullptr, &hdr);
  }

  // The length is narrowed to 16 bits, so `rtcp` must stay below 65,536 bytes.
  int Deliver(const std::vector<uint8_t>& rtcp) {
    return module_->IncomingRtcpPacket(rtcp.data(), static_cast<uint16_t>(rtcp.size()));
  }

  SimulatedClock clock_;
  RecordingTransport transport_;
  PacerCallback pacer_callback_;
  std::unique_ptr<PacedSender> pacer_;
  IntraObserver intra_;
  BandwidthObserver bandwidth_;
  Feedback feedback_;
  // Declared last and so destroyed first, while the clock, transport, pacer and observers it was
  // given still exist.
  std::unique_ptr<ModuleRtpRtcpImpl> module_;
};

}  // namespace webrtc

#endif  // TESTING_RTP_RTP_RTCP_MODULE_FIXTURE_H_
