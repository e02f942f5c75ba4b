/*
 * Drives channels directly through their public calls and checks what comes out: payload room,
 * observer callbacks and the RTCP sent back. Time comes from a simulated clock, so it moves only
 * where a test advances it. The observer and chain tests use real threads, with flags and a sleep
 * check fixing the order of steps and a watchdog around the runs that could hang. The receive test
 * joins a sender module to a channel by hand, carrying packets from a recording transport into the
 * receiver and reading the feedback from another.
 */
#include "webrtc/video_engine/engine/vie_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/rtp/recording_transport.h"
#include "testing/watchdog/cross_deregistration.h"
#include "testing/watchdog/finish_within.h"
#include "testing/watchdog/flag.h"
#include "testing/watchdog/thread_state.h"
#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/modules/rtp_rtcp/rtp_rtcp_impl.h"
#include "webrtc/modules/rtp_rtcp/wire/byte_io.h"
#include "webrtc/modules/rtp_rtcp/wire/rtcp_packet.h"
#include "webrtc/modules/utility/process_thread.h"
#include "webrtc/modules/video_coding/codec_database.h"
#include "webrtc/system_wrappers/clock.h"

namespace webrtc {
namespace {

TEST(ViEChannelTest, FramePropertyWithANewIdReplacesTheOldElement) {
  SimulatedClock clock(1000000);
  ProcessThread thread;
  ViEChannel channel(0, 0, 1, thread, &clock);
  ASSERT_TRUE(channel.Init());
  ModuleRtpRtcpImpl& rtp = channel.Encoder().SendRtpRtcpModule();
  // The payload room serves as the gauge for header extensions: whatever an element takes in the
  // RTP header is missing here.
  const uint16_t without = rtp.MaxDataPayloadLength();
  ASSERT_EQ(0, channel.SetSendVideoFramePropertyStatus(true, 4));
  const uint16_t with = rtp.MaxDataPayloadLength();
  EXPECT_EQ(without - 8, with);  // the 0xBEDE word and one four-byte element
  // Were the element under id 4 kept beside the new one, four more bytes would be gone and the
  // room would be `without - 12`.
  ASSERT_EQ(0, channel.SetSendVideoFramePropertyStatus(true, 5));
  EXPECT_EQ(with, rtp.MaxDataPayloadLength());
  // Registering the id already in use must succeed as well, without a second element being
  // counted.
  ASSERT_EQ(0, channel.SetSendVideoFramePropertyStatus(true, 5));
  EXPECT_EQ(with, rtp.MaxDataPayloadLength());
  ASSERT_EQ(0, channel.SetSendVideoFramePropertyStatus(false, 0));
  EXPECT_EQ(without, rtp.MaxDataPayloadLength());
  // Ids of one-byte header extensions run from 1 to 14. The element is off at this point, so only
  // the return value tells here; the loop below refuses ids while it is on.
  EXPECT_EQ(-1, channel.SetSendVideoFramePropertyStatus(true, 15));

  // An id the registration refuses turns the element off: the old id is
  // deregistered first and nothing takes its place.
  for (int bad : {0, 15, -1, 260}) {
    // 260 is in the list because it becomes 4 when cut to eight bits: a range check made after
    // such a narrowing would accept it.
    SCOPED_TRACE(bad);
    // Each round turns the element on again, so the return to `without` is the work of that
    // round's refused call and not left over from the previous one.
    ASSERT_EQ(0, channel.SetSendVideoFramePropertyStatus(true, 4));
    ASSERT_EQ(with, rtp.MaxDataPayloadLength());
    EXPECT_EQ(-1, channel.SetSendVideoFramePropertyStatus(true, bad));
    EXPECT_EQ(without, rtp.MaxDataPayloadLength());
  }
}

}  // namespace
}  // namespace webrtc

namespace webrtc {
namespace {

// Turns the recorded RTCP into the two things the receive test compares. The same class also
// serves as the sender's transport there, where only its recorded RTP is used.
class FeedbackReadingTransport : public testing_rtp::RecordingTransport {
 public:
  // NACKed numbers and PLIs in what was sent as RTCP since the last call.
  void Feedback(std::vector<uint16_t>* nacked, int* plis) {
    nacked->clear();
    *plis = 0;
    for (const auto& p : rtcp) {
      RTCPPacketInformation info;
      // A packet that does not parse is skipped without an error, so it shows up in a test only as
      // missing feedback.
      if (!rtcp::ParseCompound(p.data(), p.size(), &info)) continue;
      // Numbers are appended in sending order and repeats are kept: the same loss asked for twice
      // gives two entries and fails a comparison with a single one.
      for (const RTCPNack& n : info.nacks) {
        nacked->insert(nacked->end(), n.sequence_numbers.begin(), n.sequence_numbers.end());
      }
      *plis += static_cast<int>(info.pli_media_ssrcs.size());
    }
    rtcp.clear();
  }
};

// Two different values, so that a mix-up of the remote and the local source shows. The two-channel
// test adds the channel's index to the receiver's.
constexpr uint32_t kSenderSsrc = 0x5A5A5A5A;
constexpr uint32_t kReceiverSsrc = 0x0B0C0D0E;

// Builds a compound packet saying that `retired` is no longer to be had from the stream meant for
// `for_ssrc`. The receive test relies on both fields: a foreign SSRC or a number older than the
// loss must have no effect.
std::vector<uint8_t> Notice(uint32_t for_ssrc, uint16_t retired) {
  std::vector<uint8_t> p;
  // A compound RTCP packet has to begin with a report, so an empty receiver report goes before the
  // APP packet.
  rtcp::BuildReceiverReport(&p, kSenderSsrc, {});
  // APP data must fill whole 32-bit words: four bytes of SSRC and two of sequence number are
  // padded with zeros to eight.
  uint8_t data[8] = {};
  WriteBE32(data, for_ssrc);
  WriteBE16(data + 4, retired);
  rtcp::BuildApp(&p, kSenderSsrc, 1, 0x4E4B4E46, data, sizeof(data));
  return p;
}

// Every APP packet the box sends reaches the channel's RTCP observer, the
// retired-NACK notice among them; one observer at a time.
TEST(ViEChannelRtcpObserverTest, ApplicationPacketsReachTheObserver) {
  class Recorder : public ViERTCPObserver {
   public:
    void OnApplicationDataReceived(const int channel, const unsigned char sub_type, const unsigned int name,
                                   const char* data, const unsigned short length) override {
      // The bytes are copied, so the checks made after the call do not depend on the packet
      // buffer.
      packets.push_back({channel, sub_type, name, std::vector<uint8_t>(data, data + length)});
    }
    struct Packet {
      int channel;
      unsigned char sub_type;
      unsigned int name;
      std::vector<uint8_t> data;
    };
    std::vector<Packet> packets;
  } recorder, other;
  SimulatedClock clock(1000000);
  ProcessThread thread;
  ViEChannel channel(0, 3, 1, thread, &clock);
  ASSERT_TRUE(channel.Init());
  // Gives the channel the SSRC that the notice below is addressed to.
  ASSERT_EQ(0, channel.SetSSRC(kReceiverSsrc));
  EXPECT_EQ(-1, channel.RegisterRtcpObserver(nullptr));  // none to remove
  ASSERT_EQ(0, channel.RegisterRtcpObserver(&recorder));
  // The refused observer must also leave the first one in place: the packets below are expected in
  // `recorder`, and `other` has to stay empty to the end.
  EXPECT_EQ(-1, channel.RegisterRtcpObserver(&other));

  std::vector<uint8_t> app;
  rtcp::BuildReceiverReport(&app, kSenderSsrc, {});
  const uint8_t bytes[4] = {1, 2, 3, 4};
  rtcp::BuildApp(&app, kSenderSsrc, 5, 0x41424344, bytes, sizeof(bytes));
  ASSERT_EQ(0, channel.ReceivedRTCPPacket(app.data(), static_cast<int>(app.size())));
  const std::vector<uint8_t> notice = Notice(kReceiverSsrc, 77);
  ASSERT_EQ(0, channel.ReceivedRTCPPacket(notice.data(), static_cast<int>(notice.size())));
  ASSERT_EQ(2u, recorder.packets.size());
  // The id is the channel's, 3, and not the engine's, 0; the two differ so that a swap would show.
  EXPECT_EQ(3, recorder.packets[0].channel);
  EXPECT_EQ(5, recorder.packets[0].sub_type);
  EXPECT_EQ(0x41424344u, recorder.packets[0].name);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), recorder.packets[0].data);
  EXPECT_EQ(1, recorder.packets[1].sub_type);
  EXPECT_EQ(0x4E4B4E46u, recorder.packets[1].name);
  EXPECT_EQ(8u, recorder.packets[1].data.size());

  ASSERT_EQ(0, channel.RegisterRtcpObserver(nullptr));
  // Without an observer the packet is still accepted with 0; it merely goes unreported, and the
  // count stays at 2.
  ASSERT_EQ(0, channel.ReceivedRTCPPacket(app.data(), static_cast<int>(app.size())));
  EXPECT_EQ(2u, recorder.packets.size());
  EXPECT_TRUE(other.packets.empty());
}

// Two channels, a thread inside a call of each one's RTCP observer: each
// removes, from inside its call, the other channel's observer. Neither waits
// for the other's call, so both return, and no further packet reaches them.
TEST(ViEChannelRtcpObserverTest, RemovalsAcrossTwoChannelsFromInsideCallsBothReturn) {
  struct Removing : public ViERTCPObserver, public testing_watchdog::DeregisteringParticipant {
    void OnApplicationDataReceived(const int, const unsigned char, const unsigned int, const char*,
                                   const unsigned short) override {
      Call();
    }
  };
  SimulatedClock clock(1000000);
  ProcessThread thread;
  std::unique_ptr<ViEChannel> channels[2] = {std::unique_ptr<ViEChannel>(new ViEChannel(0, 3, 1, thread, &clock)),
                                             std::unique_ptr<ViEChannel>(new ViEChannel(0, 4, 1, thread, &clock))};
  Removing observers[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(channels[i]->Init());
    ASSERT_EQ(0, channels[i]->SetSSRC(kReceiverSsrc + i));
    // The targets are crossed: observer 0 removes the one on channel 1, and observer 1 the one on
    // channel 0.
    ViEChannel* other = channels[1 - i].get();
    observers[i].deregister = [other] { return other->RegisterRtcpObserver(nullptr); };
    ASSERT_EQ(0, channels[i]->RegisterRtcpObserver(&observers[i]));
  }
  std::vector<uint8_t> app;
  rtcp::BuildReceiverReport(&app, kSenderSsrc, {});
  const uint8_t bytes[4] = {1, 2, 3, 4};
  rtcp::BuildApp(&app, kSenderSsrc, 5, 0x41424344, bytes, sizeof(bytes));
  auto receive = [&](int i) {
    EXPECT_EQ(0, channels[i]->ReceivedRTCPPacket(app.data(), static_cast<int>(app.size())));
  };
  testing_watchdog::RunCrossDeregistrations("removals across two channels", &observers[0], &observers[1], receive);
  for (int i = 0; i < 2; ++i) {
    // One more packet per channel after both removals. The count must stay at 1, the call in which
    // the removal was made.
    receive(i);
    EXPECT_EQ(1, observers[i].calls()) << "called after its removal, channel " << i;
  }
}

using testing_watchdog::Flag;

// A chain of removals from inside calls without a cycle of waits: T3 stays
// inside a call of hub B's observer; T2, inside an effect filter's call
// (hub A's, or a capturer's), removes that observer and so waits for T3;
// T1, inside a call of the receiver's observer, removes the filter and
// deletes it once the removal returns. The removal must wait for T2 to leave
// the filter, which it does once T3 is let go; one that returned at once
// would have T2 come back into a deleted filter. Each thread is asleep in
// its wait before the next step is taken, so that a removal that does not
// wait shows.
TEST(ViEDeregistrationChainTest, RemovalWaitsForAFilterCallWhoseThreadIsItselfWaiting) {
  // Keeps T3 inside the call until `released` is set, which gives T2's removal something to wait
  // for.
  struct HeldObserver : public ViEEncoderObserver {
    void OnSendRates(int, uint32_t, uint32_t) override {
      inside.Set();
      EXPECT_TRUE(released.Wait());
    }
    void OnExperienceIndex(int, int, uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void OnEncodedFrame(const uint8_t*, uint32_t, bool, uint8_t, int64_t, int64_t) override {}
    Flag inside, released;
  };
  struct RemovingFilter : public ViEEffectFilter {
    int Transform(int, unsigned char*, unsigned int, unsigned int, unsigned int) override {
      // Only the first call removes the observer; a later one passes straight through, so the
      // chain is built once per filter.
      if (calls++ > 0) return 0;
      // Stored before `removing` is set, because T1 reads the task as soon as that flag lets it
      // go.
      task = testing_watchdog::ThisTask();
      removing.Set();
      // T2 blocks here until T3 has left the observer's call.
      removed = hub_b->RegisterCodecObserver(nullptr);
      left = true;  // this filter is still alive here
      return 0;
    }
    ViEEncoder* hub_b = nullptr;
    std::atomic<int> calls{0};
    std::atomic<pid_t> task{0};  // T2
    Flag removing;
    int removed = -2;
    std::atomic<bool> left{false};
  };
  struct RemovingObserver : public ViEDecoderObserver {
    void IncomingCodecChanged(const int, const VideoCodec&) override {}
    void IncomingRate(const int, const unsigned int, const unsigned int) override {
      EXPECT_TRUE(filter->removing.Wait());
      EXPECT_TRUE(testing_watchdog::WaitUntilAsleepOrGone(filter->task)) << "T2 never began its wait for T3";
      task = testing_watchdog::ThisTask();
      removing.Set();
      removed = remove_filter();
      // Must be read before the delete. True means T2 had already come back from its own wait when
      // the removal returned.
      left_when_removed = filter->left.load();
      delete filter;
    }
    void RequestNewKeyFrame(const int) override {}
    RemovingFilter* filter = nullptr;
    std::function<int()> remove_filter;
    std::atomic<pid_t> task{0};  // T1
    Flag removing;
    // Starts at a value other than 0, so a removal that never ran is not taken for a success.
    int removed = -2;
    bool left_when_removed = false;
  };

  SimulatedClock clock(1000000);
  ProcessThread thread;
  ViEChannel a(0, 3, 1, thread, &clock);
  ViEChannel b(0, 4, 1, thread, &clock);
  ASSERT_TRUE(a.Init());
  ASSERT_TRUE(b.Init());
  VideoCodec codec;
  ASSERT_TRUE(VCMCodecDataBase::Codec(kVideoCodecOpenH264, &codec));
  // The same size as the frame delivered below.
  codec.width = 64;
  codec.height = 48;
  ASSERT_EQ(0, a.Encoder().SetEncoder(codec));
  std::shared_ptr<ViECapturer> capturer(ViECapturer::CreateViECapture(7, 0, thread));
  ASSERT_NE(nullptr, capturer);
  I420VideoFrame frame;
  ASSERT_EQ(0, frame.CreateEmptyFrame(64, 48, 64, 32, 32));

  // Both places that hold an effect filter go through the same chain. Passing null to
  // `register_filter` is the removal that T1 makes.
  struct Case {
    const char* name;
    std::function<int(ViEEffectFilter*)> register_filter;
    std::function<void()> call_filter;
  } cases[] = {
      {"hub A's effect filter", [&](ViEEffectFilter* f) { return a.Encoder().RegisterEffectFilter(f); },
       [&] {
         // Each delivery carries a render time 50 ms after the previous one, so no two rounds hand
         // the hub a frame of the same time.
         clock.AdvanceTimeMilliseconds(50);
         frame.set_render_time_ms(clock.TimeInMilliseconds());
         a.Encoder().DeliverFrame(0, &frame);
       }},
      {"a capturer's effect filter", [&](ViEEffectFilter* f) { return capturer->RegisterEffectFilter(f); },
       [&] { EXPECT_EQ(0, capturer->FrameToRender(frame)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The chain depends on thread timing, so it is repeated, with new observers and a new filter
    // each round as T1 deletes the old filter.
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(round);
      HeldObserver held;
      RemovingObserver removing_observer;
      RemovingFilter* filter = new RemovingFilter;  // deleted by T1
      filter->hub_b = &b.Encoder();
      removing_observer.filter = filter;
      removing_observer.remove_filter = [&c] { return c.register_filter(nullptr); };
      ASSERT_EQ(0, b.Encoder().RegisterCodecObserver(&held));
      ASSERT_EQ(0, c.register_filter(filter));
      ASSERT_EQ(0, a.Receiver().RegisterCodecObserver(&removing_observer));
      std::thread t3([&] { b.Encoder().SendStatistics(500000, 20); });
      // T3 has to be inside before T2 starts; otherwise T2's removal would find no call to wait
      // for and the chain would not form.
      ASSERT_TRUE(held.inside.Wait());
      std::thread t2(c.call_filter);
      std::thread t1([&] { a.Receiver().ReceiveStatistics(500000, 20); });
      testing_watchdog::FinishWithin(std::chrono::seconds(60), "a chain of removals from inside calls", [&] {
        EXPECT_TRUE(removing_observer.removing.Wait());
        // T3 is let go only once T1 sleeps in its removal. Released earlier, T2 could leave the
        // filter first, and a removal that does not wait would pass unnoticed.
        EXPECT_TRUE(testing_watchdog::WaitUntilAsleepOrGone(removing_observer.task))
            << "T1 never began its removal";
        // From here the chain unwinds in order: T3 leaves the observer, T2's removal returns and
        // it leaves the filter, then T1's removal returns.
        held.released.Set();
        t3.join();
        t2.join();
        t1.join();
      });
      EXPECT_EQ(0, removing_observer.removed);
      EXPECT_TRUE(removing_observer.left_when_removed) << "the removal returned while T2 was inside the filter";
      // This observer lives on the round's stack and is the only one still registered: T2 removed
      // `held` and T1 the filter.
      EXPECT_EQ(0, a.Receiver().RegisterCodecObserver(nullptr));
    }
  }
}

TEST(ViEChannelReceiveTest, RetiredNoticeForOurSsrcTurnsNacksIntoAPictureLossRequest) {
  SimulatedClock clock(1000000);
  ProcessThread thread;
  ViEChannel rx(0, 0, 1, thread, &clock);
  ASSERT_TRUE(rx.Init());
  ASSERT_EQ(0, rx.SetSSRC(kReceiverSsrc));
  // The payload types 96 and 97 and the extension id 4 have to match what the sender below is
  // given.
  ASSERT_EQ(0, rx.SetHybridNACKFECStatus(true, 96, 97));
  ASSERT_EQ(0, rx.SetReceiveVideoFramePropertyStatus(true, 4));
  VideoCodec codec;
  ASSERT_TRUE(VCMCodecDataBase::Codec(kVideoCodecOpenH264, &codec));
  ASSERT_EQ(0, rx.SetReceiveCodec(codec));
  FeedbackReadingTransport feedback;
  ASSERT_EQ(0, rx.RegisterSendTransport(&feedback));
  EXPECT_EQ(-1, rx.ReceivedRTPPacket("x", 1));  // not receiving yet

  // The sender as the client runs it, without FEC packets.
  FeedbackReadingTransport media;
  RtpRtcpConfiguration config;
  config.clock = &clock;
  config.outgoing_transport = &media;
  ModuleRtpRtcpImpl tx(config);
  tx.SetSSRC(kSenderSsrc);
  // Six numbers are left from 65530 to 65535, so the stream of at least eight packets runs over
  // the wrap to 0.
  tx.SetSequenceNumber(65530);
  ASSERT_EQ(0, tx.RegisterSendPayload("OPENH264", 125));
  ASSERT_EQ(0, tx.RegisterSendRtpHeaderExtension(kRtpExtensionVideoFrameProperty, 4));
  ASSERT_EQ(0, tx.SetGenericFECStatus(true, 96, 97));
  ASSERT_EQ(0, tx.SetSendingStatus(true));
  for (int i = 0; i < 4; ++i) {
    std::vector<uint8_t> au(2500, 0x33);
    // An H.264 access unit of one NAL unit: the start code 0, 0, 0, 1, then a header byte whose
    // low five bits give the type, 5 (IDR) for 0x65 and 1 (non-IDR) for 0x41.
    au[0] = au[1] = au[2] = 0;
    au[3] = 1;
    au[4] = i == 0 ? 0x65 : 0x41;
    RTPVideoHeader header{};
    header.width = 1280;
    header.height = 720;
    // Timestamps run at 90 per millisecond with pictures 125 ms apart: 0, 11250, 22500, 33750. The
    // other 125 is the payload type.
    ASSERT_EQ(0, tx.SendOutgoingData(i == 0 ? kVideoFrameKey : kVideoFrameDelta, 125, 90 * 125 * i,
                                     clock.TimeInMilliseconds(), au.data(), static_cast<uint32_t>(au.size()),
                                     nullptr, &header));
  }
  // Index 4 must exist and have packets after it, since only later numbers reveal the gap.
  ASSERT_GE(media.rtp.size(), 8u);
  // The sequence number sits at bytes 2 and 3 of the RTP header.
  const uint16_t lost = ReadBE16(media.rtp[4].data() + 2);  // inside the second picture, across the wrap
  for (size_t i = 0; i < media.rtp.size(); ++i) {
    if (i == 4) continue;
    // Packets go straight to the receiver, past the channel's own entry, which refuses them while
    // receiving is not started.
    ASSERT_EQ(0, rx.Receiver().ReceivedRTPPacket(media.rtp[i].data(), static_cast<int>(media.rtp[i].size())));
  }
  EXPECT_EQ(kSenderSsrc, rx.Receiver().RemoteSSRC());

  // The steps share one receiver and build on each other, so their order matters: the loss stays
  // open through the first three, the fourth ends it, and the fifth shows that the request is not
  // repeated.
  struct Step {
    const char* name;
    std::vector<uint8_t> rtcp;  // delivered first, when any
    std::vector<uint16_t> nacked;
    int plis;
  } steps[] = {
      {"the loss is asked for", {}, {lost}, 0},
      {"a notice for another SSRC changes nothing", Notice(0x12345678, lost), {lost}, 0},
      {"an older retired number changes nothing", Notice(kReceiverSsrc, static_cast<uint16_t>(lost - 3)), {lost}, 0},
      {"the notice ends the asking", Notice(kReceiverSsrc, lost), {}, 1},
      {"and brings one request", {}, {}, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (!s.rtcp.empty()) {
      ASSERT_EQ(0, rx.ReceivedRTCPPacket(s.rtcp.data(), static_cast<int>(s.rtcp.size())));
    }
    clock.AdvanceTimeMilliseconds(150);  // past the NACK interval and the key-request throttle
    // Runs the modules' due work once on this thread. It must follow the clock's advance, or the
    // NACK interval would not have passed.
    thread.ProcessOnceForTesting();
    std::vector<uint16_t> nacked;
    int plis = 0;
    // Empties the record too, so each step is judged by its own feedback alone.
    feedback.Feedback(&nacked, &plis);
    EXPECT_EQ(s.nacked, nacked);
    EXPECT_EQ(s.plis, plis);
  }
}

}  // namespace
}  // namespace webrtc
