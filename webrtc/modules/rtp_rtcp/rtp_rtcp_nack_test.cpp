#include <gtest/gtest.h>

#include "testing/rtp/rtp_rtcp_module_fixture.h"
#include "webrtc/modules/rtp_rtcp/wire/byte_io.h"

namespace webrtc {
namespace {

std::vector<uint8_t> Nack(std::vector<uint16_t> seqs, uint32_t media_ssrc = kOurSsrc) {
  std::vector<uint8_t> out;
  rtcp::BuildReceiverReport(&out, kBoxSsrc, {});
  rtcp::BuildNack(&out, kBoxSsrc, media_ssrc, seqs);
  return out;
}

// Finds the retired-NACK notice in what the module sent as RTCP.
std::vector<std::vector<uint8_t>> Notices(const RecordingTransport& t) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& p : t.rtcp) {
    RTCPPacketInformation info;
    EXPECT_TRUE(rtcp::ParseCompound(p.data(), p.size(), &info));
    for (size_t pos = 0; pos + 4 <= p.size(); pos += 4u * (ReadBE16(p.data() + pos + 2) + 1)) {
      if (p[pos + 1] == 204) out.emplace_back(p.begin() + pos, p.begin() + pos + 20);
    }
  }
  return out;
}

class NackTest : public RtpRtcpModuleTest {
 protected:
  explicit NackTest(bool pacer = false) : RtpRtcpModuleTest(pacer) {}
  // Sends `frames` single-packet frames, `step_ms` apart.
  void SendFrames(int frames, int step_ms = 33) {
    for (int i = 0; i < frames; ++i) {
      ASSERT_EQ(0, SendFrame(AccessUnit(200), kVideoFrameDelta, 1280, 720, 90 * step_ms * i));
      clock_.AdvanceTimeMilliseconds(step_ms);
    }
  }
};

TEST_F(NackTest, RecentPacketComesBackByteIdentical) {
  SendFrames(10);
  const auto original = transport_.rtp[4];  // seq 1004
  transport_.rtp.clear();
  ASSERT_EQ(0, Deliver(Nack({1004})));
  ASSERT_EQ(1u, transport_.rtp.size());
  EXPECT_EQ(original, transport_.rtp[0]);
  EXPECT_TRUE(Notices(transport_).empty());
}

TEST_F(NackTest, SecondNackWithinRoundTripBringsNothing) {
  SendFrames(5);
  // Measure a round trip of 100 ms: our SR, then the box's report on it.
  transport_.rtcp.clear();
  ASSERT_EQ(0, module_->SendRTCP(kRtcpReport));
  RTCPPacketInformation sr;
  ASSERT_TRUE(rtcp::ParseCompound(transport_.rtcp[0].data(), transport_.rtcp[0].size(), &sr));
  clock_.AdvanceTimeMilliseconds(150);
  RTCPReportBlock block;
  block.source_ssrc = kOurSsrc;
  block.last_sr = (sr.sender_info.ntp_seconds << 16) | (sr.sender_info.ntp_fraction >> 16);
  block.delay_since_last_sr = 50 * 65536 / 1000;  // the box held it 50 ms
  std::vector<uint8_t> rr;
  rtcp::BuildReceiverReport(&rr, kBoxSsrc, {block});
  ASSERT_EQ(0, Deliver(rr));
  uint16_t rtt = 0, avg = 0;
  ASSERT_EQ(0, module_->RTT(kBoxSsrc, &rtt, &avg, nullptr, nullptr));
  EXPECT_NEAR(100, rtt, 1);
  EXPECT_NEAR(100, bandwidth_.last_rtt, 1);
  EXPECT_EQ(1u, bandwidth_.reports);

  transport_.rtp.clear();
  ASSERT_EQ(0, Deliver(Nack({1002})));
  EXPECT_EQ(1u, transport_.rtp.size());
  clock_.AdvanceTimeMilliseconds(60);
  ASSERT_EQ(0, Deliver(Nack({1002})));
  EXPECT_EQ(1u, transport_.rtp.size());  // within rtt + 5 ms
  clock_.AdvanceTimeMilliseconds(50);
  ASSERT_EQ(0, Deliver(Nack({1002})));
  EXPECT_EQ(2u, transport_.rtp.size());
  EXPECT_TRUE(Notices(transport_).empty());
}

TEST_F(NackTest, PacketLeftHistoryIsRetiredWithNotice) {
  SendFrames(700);  // 1000..1699; the 600-packet history holds 1100..1699
  transport_.rtp.clear();
  transport_.rtcp.clear();
  ASSERT_EQ(0, Deliver(Nack({1050, 1600})));
  EXPECT_EQ(1u, transport_.rtp.size());  // 1600 resent
  const auto notices = Notices(transport_);
  ASSERT_EQ(1u, notices.size());
  const std::vector<uint8_t> expected = {0x81, 204, 0x00, 0x04, 0x5A, 0x5A, 0x5A, 0x5A, 'N', 'K',
                                         'N',  'F', 0x0B, 0x0C, 0x0D, 0x0E, 0x04, 0x1A, 0,   0};
  EXPECT_EQ(expected, notices[0]);  // remote SSRC = sender SSRC of the box's RTCP; 1050 = 0x41A
}

TEST_F(NackTest, OneNoticePerListNamingTheLastRetired) {
  module_->SetSequenceNumber(0);
  SendFrames(3);  // 0, 1, 2
  transport_.rtcp.clear();
  ASSERT_EQ(0, Deliver(Nack({7, 1, 9})));
  auto notices = Notices(transport_);
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(9, ReadBE16(notices[0].data() + 16));

  // Sequence number 0 is a real number: its retirement is announced too.
  SendFrames(600);  // pushes 0 out of the history
  transport_.rtcp.clear();
  ASSERT_EQ(0, Deliver(Nack({0})));
  notices = Notices(transport_);
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(0, ReadBE16(notices[0].data() + 16));
}

TEST_F(NackTest, ResendsStayWithinTheTargetRateOverAnySecond) {
  SendFrames(40);  // 1000..1039, one packet each
  const size_t packet = transport_.rtp[0].size();
  // Room for exactly five resends a second.
  module_->SetTargetSendBitrate(static_cast<uint32_t>(5 * packet * 8));
  struct Step {
    int advance_ms;
    uint16_t first_seq;  // eight distinct packets asked for at once
    size_t resent;       // resends that leave in this step
    uint32_t dropped;    // requests dropped so far
  } steps[] = {
      {0, 1000, 5, 3},    // the burst fills the second
      {500, 1008, 0, 11}, // half a second later: still full
      {501, 1016, 5, 14}, // the first five have aged out
      {999, 1024, 0, 22}, // 999 ms after them: still inside their second
      {1, 1032, 5, 25},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.first_seq);
    clock_.AdvanceTimeMilliseconds(s.advance_ms);
    transport_.rtp.clear();
    transport_.rtcp.clear();
    std::vector<uint16_t> seqs;
    for (uint16_t i = 0; i < 8; ++i) seqs.push_back(static_cast<uint16_t>(s.first_seq + i));
    ASSERT_EQ(0, Deliver(Nack(seqs)));
    EXPECT_EQ(s.resent, transport_.rtp.size());
    EXPECT_EQ(s.dropped, module_->NackRequestsDropped());
    EXPECT_TRUE(Notices(transport_).empty());  // dropped is not retired
  }
  // Without a target nothing is dropped.
  module_->SetTargetSendBitrate(0);
  transport_.rtp.clear();
  ASSERT_EQ(0, Deliver(Nack({1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007})));
  EXPECT_EQ(8u, transport_.rtp.size());
}

TEST_F(NackTest, RetiredNoticesAtMostFiftyASecondNamingTheNewest) {
  module_->SetSequenceNumber(0);
  SendFrames(3);  // 0, 1, 2: everything from 100 up is unknown
  transport_.rtcp.clear();
  for (uint16_t i = 0; i < 80; ++i) {
    ASSERT_EQ(0, Deliver(Nack({static_cast<uint16_t>(100 + i)})));
    clock_.AdvanceTimeMilliseconds(5);  // 80 lists in 400 ms
  }
  auto notices = Notices(transport_);
  ASSERT_EQ(50u, notices.size());
  EXPECT_EQ(149, ReadBE16(notices.back().data() + 16));
  EXPECT_EQ(30u, module_->NackNoticesSuppressed());

  // Room opens again as each notice turns a second old (they went out 5 ms
  // apart from time 0).
  clock_.AdvanceTimeMilliseconds(600);  // now 1,000 ms after the first
  transport_.rtcp.clear();
  ASSERT_EQ(0, Deliver(Nack({300, 301})));
  ASSERT_EQ(0, Deliver(Nack({302})));  // the second notice is 995 ms old
  clock_.AdvanceTimeMilliseconds(5);
  ASSERT_EQ(0, Deliver(Nack({303})));
  notices = Notices(transport_);
  ASSERT_EQ(2u, notices.size());
  EXPECT_EQ(301, ReadBE16(notices[0].data() + 16));
  EXPECT_EQ(303, ReadBE16(notices[1].data() + 16));
  EXPECT_EQ(31u, module_->NackNoticesSuppressed());
}

TEST_F(NackTest, HistoryKeepsTheLastPacketsAcrossTheWrap) {
  module_->SetSequenceNumber(65300);
  SendFrames(365);  // 65300..65535, 0..128; the oldest, 65300, is 364 behind
  struct Case {
    uint16_t seq;
    bool resent;
  } cases[] = {{65400, true}, {65300, true}, {0, true}, {128, true}, {65299, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seq);
    transport_.rtp.clear();
    transport_.rtcp.clear();
    ASSERT_EQ(0, Deliver(Nack({c.seq})));
    ASSERT_EQ(c.resent ? 1u : 0u, transport_.rtp.size());
    if (c.resent) {
      EXPECT_EQ(c.seq, ReadBE16(transport_.rtp[0].data() + 2));
    }
    EXPECT_EQ(c.resent ? 0u : 1u, Notices(transport_).size());
  }

  SendFrames(236);  // newest 364: 65300 is 600 behind and has just left
  transport_.rtp.clear();
  ASSERT_EQ(0, Deliver(Nack({65301, 65300})));
  ASSERT_EQ(1u, transport_.rtp.size());
  EXPECT_EQ(65301, ReadBE16(transport_.rtp[0].data() + 2));
}

TEST_F(NackTest, FeedbackForAnotherSsrcIsIgnored) {
  SendFrames(3);
  transport_.rtp.clear();
  ASSERT_EQ(0, Deliver(Nack({1001}, 0x12345678)));
  EXPECT_TRUE(transport_.rtp.empty());

  std::vector<uint8_t> pli;
  rtcp::BuildPli(&pli, kBoxSsrc, 0x12345678);
  rtcp::BuildFir(&pli, kBoxSsrc, 0x12345678, 1);
  ASSERT_EQ(0, Deliver(pli));
  EXPECT_TRUE(intra_.requests.empty());

  std::vector<uint8_t> ours;
  rtcp::BuildPli(&ours, kBoxSsrc, kOurSsrc);
  ASSERT_EQ(0, Deliver(ours));
  ours.clear();
  rtcp::BuildFir(&ours, kBoxSsrc, kOurSsrc, 2);
  ASSERT_EQ(0, Deliver(ours));
  EXPECT_EQ((std::vector<uint32_t>{kOurSsrc, kOurSsrc}), intra_.requests);
}

TEST_F(NackTest, RembAppAndMalformedRtcp) {
  std::vector<uint8_t> p;
  rtcp::BuildRemb(&p, kBoxSsrc, 3000000, {kOurSsrc});
  const uint8_t data[4] = {1, 2, 3, 4};
  rtcp::BuildApp(&p, kBoxSsrc, 1, 0x41424344, data, 4);
  ASSERT_EQ(0, Deliver(p));
  EXPECT_EQ(std::vector<uint32_t>{3000000}, bandwidth_.remb);
  EXPECT_EQ(std::vector<uint32_t>{0x41424344}, feedback_.names);
  EXPECT_EQ(kBoxSsrc, module_->RemoteSSRC());

  p.resize(p.size() - 2);
  EXPECT_EQ(-1, Deliver(p));
  EXPECT_EQ(1u, bandwidth_.remb.size());
}

TEST_F(NackTest, PeriodicReportCarriesSenderReportAndCname) {
  module_->SetCNAME("beamora");
  SendFrames(2);
  transport_.rtcp.clear();
  clock_.AdvanceTimeMilliseconds(1000);
  EXPECT_EQ(0, module_->TimeUntilNextProcess());
  module_->Process();
  // Nothing is due until the next bitrate update, one second on.
  EXPECT_EQ(1000, module_->TimeUntilNextProcess());
  ASSERT_EQ(1u, transport_.rtcp.size());
  RTCPPacketInformation info;
  ASSERT_TRUE(rtcp::ParseCompound(transport_.rtcp[0].data(), transport_.rtcp[0].size(), &info));
  EXPECT_EQ(kOurSsrc, info.remote_ssrc);
  EXPECT_TRUE(info.has_sender_info);
  EXPECT_EQ(2u, info.sender_info.packet_count);
  EXPECT_EQ("beamora", info.cname);
  module_->Process();
  EXPECT_EQ(1u, transport_.rtcp.size());  // not again before a second passes

  module_->SetSendingStatus(false);
  RTCPPacketInformation bye;
  ASSERT_TRUE(rtcp::ParseCompound(transport_.rtcp.back().data(), transport_.rtcp.back().size(), &bye));
  EXPECT_TRUE(bye.packet_types & kRtcpBye);
}

class PacedNackTest : public NackTest {
 protected:
  PacedNackTest() : NackTest(true) { pacer_->SetStatus(true); }
  void SendPaced(int frames, int step_ms = 33) {
    SendFrames(frames, step_ms);
    for (int i = 0; i < 4; ++i) {  // a pass sends at most 512, within 30 ms of budget
      clock_.AdvanceTimeMilliseconds(30);
      pacer_->Process();
    }
  }
};

TEST_F(PacedNackTest, StalenessAgainstNewestPacedPacket) {
  module_->SetStorePacketsStatus(true, 1000);  // keep all of them: only staleness retires
  SendPaced(602, 1);  // 1000..1601 paced within 0.6 s; newest 1601
  struct Case {
    uint16_t seq;
    bool resent;
  } cases[] = {{1001, true}, {1000, false}, {1601, true}};  // 600 behind, 601 behind
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seq);
    transport_.rtp.clear();
    transport_.rtcp.clear();
    ASSERT_EQ(0, Deliver(Nack({c.seq})));
    EXPECT_EQ(c.resent ? 1u : 0u, transport_.rtp.size());
    EXPECT_EQ(c.resent ? 0u : 1u, Notices(transport_).size());
  }
}

TEST_F(PacedNackTest, WrapQueuedAndOldCapture) {
  module_->SetSequenceNumber(65526);
  SendPaced(16);  // 65526..5; newest 5
  transport_.rtp.clear();
  ASSERT_EQ(0, Deliver(Nack({65530})));  // 11 behind across the wrap
  EXPECT_EQ(1u, transport_.rtp.size());

  SendFrames(1);  // 6 waits in the pacer: newer than the newest paced
  transport_.rtp.clear();
  ASSERT_EQ(0, Deliver(Nack({6})));
  EXPECT_EQ(1u, transport_.rtp.size());
  pacer_->Process();

  clock_.AdvanceTimeMilliseconds(3100);
  SendPaced(1);  // 7, captured 3.1 s after 6
  transport_.rtp.clear();
  transport_.rtcp.clear();
  ASSERT_EQ(0, Deliver(Nack({5})));
  EXPECT_TRUE(transport_.rtp.empty());
  EXPECT_EQ(1u, Notices(transport_).size());
}

TEST_F(PacedNackTest, NackBeforeAnythingPacedIsAnsweredFromHistory) {
  SendFrames(3);  // queued, none paced
  transport_.rtp.clear();
  ASSERT_EQ(0, Deliver(Nack({1000})));
  EXPECT_EQ(1u, transport_.rtp.size());
}

}  // namespace
}  // namespace webrtc
