/*
 * Tests the engine through its public interfaces alone: an engine is created, the sub-interfaces
 * are fetched from it, and channels, codecs, observers, capture devices and transports are worked
 * by their ids. Most operations answer 0 or -1, and the reason for a failure is read from the base
 * interface with LastError. The tests therefore pair a refused call with the code it leaves, and
 * where the code alone could mislead they set a different one first or count the trace lines.
 * Interfaces have to be released before the engine can be deleted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testing/log_lines/log_lines.h"
#include "webrtc/system_wrappers/trace.h"
#include "webrtc/transport.h"
#include "webrtc/video_engine/include/vie_base.h"
#include "webrtc/video_engine/include/vie_capture.h"
#include "webrtc/video_engine/include/vie_codec.h"
#include "webrtc/video_engine/include/vie_network.h"
#include "webrtc/video_engine/include/vie_rtp_rtcp.h"

namespace webrtc {
namespace {

// Builds a codec record from a cleared one. Maximum bitrate, frame rate and mode stay as
// ClearVideoCodec leaves them, so tests that need them set them afterwards. The payload type is
// narrowed to a byte, so the 128 used below still arrives as 128.
VideoCodec Record(VideoCodecType type, const char* name, int pl_type, int width, int height, unsigned start,
                  unsigned min) {
  VideoCodec c;
  ClearVideoCodec(&c);
  c.codecType = type;
  // Copies at most kPayloadNameSize - 1 characters. With a name that long strncpy writes no
  // terminator, and the end of the string then depends on the cleared record.
  std::strncpy(c.plName, name, kPayloadNameSize - 1);
  c.plType = static_cast<unsigned char>(pl_type);
  c.width = static_cast<unsigned short>(width);
  c.height = static_cast<unsigned short>(height);
  c.startBitrate = start;
  c.minBitrate = min;
  return c;
}

TEST(ViECodecCheckTest, CodecValidTable) {
  // Most refused rows differ from an accepted one in a single field. Names must fit the type:
  // OPENH264 is wanted in capitals, while RED and ULPFEC are taken in other cases too, and with
  // zero size and bitrates; a generic codec takes another name. The limits are shown from both
  // sides: payload type 127 passes and 128 and 0 fail, 4096 x 3072 passes and 4097 or 3073 fails,
  // start and minimum bitrate pass at 16 and fail at 15.
  struct Case {
    VideoCodecType type;
    const char* name;
    int pl_type, width, height;
    unsigned start, min;
    bool valid;
  } cases[] = {
      {kVideoCodecOpenH264, "OPENH264", 125, 1920, 1080, 1600, 1000, true},
      {kVideoCodecOpenH264, "H264", 125, 1920, 1080, 1600, 1000, false},
      {kVideoCodecOpenH264, "openh264", 125, 1920, 1080, 1600, 1000, false},
      {kVideoCodecH264, "H264", 125, 1920, 1080, 1600, 1000, true},
      {kVideoCodecVP8, "VP8", 100, 352, 288, 100, 16, true},
      {kVideoCodecVP8, "VP8X", 100, 352, 288, 100, 16, false},
      {kVideoCodecI420, "I420", 124, 352, 288, 100, 16, true},
      {kVideoCodecRED, "Red", 4, 0, 0, 0, 0, true},
      {kVideoCodecULPFEC, "ulpfec", 97, 0, 0, 0, 0, true},
      {kVideoCodecGeneric, "anything", 100, 352, 288, 100, 16, true},
      {kVideoCodecUnknown, "OPENH264", 125, 1920, 1080, 1600, 1000, false},
      {kVideoCodecOpenH264, "OPENH264", 128, 1920, 1080, 1600, 1000, false},
      {kVideoCodecOpenH264, "OPENH264", 0, 1920, 1080, 1600, 1000, false},
      {kVideoCodecOpenH264, "OPENH264", 127, 4096, 3072, 1600, 1000, true},
      {kVideoCodecOpenH264, "OPENH264", 125, 4097, 1080, 1600, 1000, false},
      {kVideoCodecOpenH264, "OPENH264", 125, 1920, 3073, 1600, 1000, false},
      {kVideoCodecOpenH264, "OPENH264", 125, 1920, 1080, 15, 1000, false},
      {kVideoCodecOpenH264, "OPENH264", 125, 1920, 1080, 16, 16, true},
      {kVideoCodecOpenH264, "OPENH264", 125, 1920, 1080, 16, 15, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " type " << c.type << " pt " << c.pl_type << " " << c.width << "x"
                                    << c.height << " start " << c.start << " min " << c.min);
    EXPECT_EQ(c.valid,
              ViECodec::CodecValid(Record(c.type, c.name, c.pl_type, c.width, c.height, c.start, c.min)));
  }
}

// A payload name that does not fit the codec type is traced, RED and ULPFEC
// records included.
TEST(ViECodecCheckTest, NameMismatchIsTraced) {
  const struct {
    VideoCodecType type;
    const char* name;
    bool valid;
  } cases[] = {
      {kVideoCodecRED, "ULPFEC", false},      {kVideoCodecULPFEC, "red", false},
      {kVideoCodecOpenH264, "H264", false},   {kVideoCodecVP8, "VP8X", false},
      {kVideoCodecRED, "RED", true},          {kVideoCodecULPFEC, "ULPFEC", true},
  };
  // The filter is a static setting that outlives the test, so it is put back to 0 at the end. The
  // loop uses EXPECT and not ASSERT, so a failed row does not return before that.
  Trace::set_level_filter(kTraceError);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " type " << c.type);
    testing_log::LogLines lines;
    // Payload type, size and bitrates are valid in each row, so that the name alone decides.
    EXPECT_EQ(c.valid, ViECodec::CodecValid(Record(c.type, c.name, 100, 352, 288, 100, 16)));
    // Accepted names must leave no such line, so the trace is checked in both directions.
    EXPECT_EQ(c.valid ? 0 : 1, lines.Count("Codec type doesn't match pl_name", 4));
  }
  Trace::set_level_filter(0);
}

// Gives each test its own engine, initialised and with one reference to each of five interfaces.
// Channels made by a test are its own to delete; the fixture only gives the interfaces back and
// deletes the engine.
class EngineApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = VideoEngine::Create();
    base_ = ViEBase::GetInterface(engine_);
    codec_ = ViECodec::GetInterface(engine_);
    rtp_ = ViERTP_RTCP::GetInterface(engine_);
    network_ = ViENetwork::GetInterface(engine_);
    capture_ = ViECapture::GetInterface(engine_);
    ASSERT_EQ(0, base_->Init());
  }
  void TearDown() override {
    if (engine_ == nullptr) return;
    // Release returns the number of references left, so a sum of 0 means that the fixture's
    // references were the last ones. Delete would refuse the engine while one is still held, which
    // is why the releases come first.
    EXPECT_EQ(0, capture_->Release() + network_->Release() + rtp_->Release() + codec_->Release() + base_->Release());
    EXPECT_TRUE(VideoEngine::Delete(engine_));
  }
  VideoEngine* engine_ = nullptr;
  ViEBase* base_ = nullptr;
  ViECodec* codec_ = nullptr;
  ViERTP_RTCP* rtp_ = nullptr;
  ViENetwork* network_ = nullptr;
  ViECapture* capture_ = nullptr;
};

TEST_F(EngineApiTest, OperationsOnAMissingChannelFailWithTheirCode) {
  // The test creates no channel, so this id is missing throughout.
  const int kNone = 7;
  VideoCodec vc = Record(kVideoCodecOpenH264, "OPENH264", 125, 640, 360, 600, 100);
  unsigned int key_frames = 0, delta_frames = 0;
  unsigned char config[ViECodec::kConfigParameterSize];
  unsigned char config_size = 0;
  // The calls run while the table is being built, from top to bottom, and the loop then looks at
  // their results. By that time LastError can show only what the last failure left, so codes are
  // checked below with single calls.
  struct Case {
    const char* name;
    int result;
    int error;
  } cases[] = {
      {"SetSendCodec", codec_->SetSendCodec(kNone, vc), 12104},
      {"EnableCrop", codec_->EnableCrop(kNone, 0), 12104},
      {"EnableDenoising", codec_->EnableDenoising(kNone, kDenoiseOff), 12104},
      {"SetAllowAdjustVideoExperience", codec_->SetAllowAdjustVideoExperience(kNone, true, false), 12106},
      {"EnablePSNRCalc", codec_->EnablePSNRCalc(kNone, true), 12106},
      {"GetDecodingFps", codec_->GetDecodingFps(kNone), 12104},
      {"SetSendVideoFramePropertyStatus", rtp_->SetSendVideoFramePropertyStatus(kNone, true, 4), 12600},
      {"SetReceiveVideoFramePropertyStatus", rtp_->SetReceiveVideoFramePropertyStatus(kNone, true, 4), 12600},
      {"SetSendVideoWithStartCode", rtp_->SetSendVideoWithStartCode(kNone, true), 12600},
      {"SetLocalSSRC", rtp_->SetLocalSSRC(kNone, 1), 12600},
      {"SetImageScaleStatus", codec_->SetImageScaleStatus(kNone, true), 12104},
      {"GetSendCodecStastistics", codec_->GetSendCodecStastistics(kNone, key_frames, delta_frames), 12104},
      {"GetCodecConfigParameters", codec_->GetCodecConfigParameters(kNone, config, config_size), 12104},
      {"SetReceiveCodec", codec_->SetReceiveCodec(kNone, vc), 12104},
      {"GetReceiveCodec", codec_->GetReceiveCodec(kNone, vc), 12104},
      {"GetReceiveCodecStastistics", codec_->GetReceiveCodecStastistics(kNone, key_frames, delta_frames), 12104},
      {"GetDiscardedPackets", codec_->GetDiscardedPackets(kNone), 12104},
      {"SetStartSequenceNumber", rtp_->SetStartSequenceNumber(kNone, 1), 12600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(-1, c.result);
  }
  // The transport calls say why at error level.
  {
    // Only an object to pass by reference: the channel lookup fails, so nothing is sent through
    // it.
    class NullTransport : public Transport {
      int SendPacket(int, const void*, int) override { return -1; }
      int SendRTCPPacket(int, const void*, int) override { return -1; }
    } transport;
    Trace::set_level_filter(kTraceError);
    testing_log::LogLines lines;
    EXPECT_EQ(-1, network_->RegisterSendTransport(kNone, transport));
    EXPECT_EQ(-1, network_->DeregisterSendTransport(kNone));
    Trace::set_level_filter(0);
    for (const char* call : {"RegisterSendTransport", "DeregisterSendTransport"}) {
      SCOPED_TRACE(call);
      // One line for each call at error level, starting with the name of the call, so that the two
      // failures can be told apart in a log.
      EXPECT_EQ(1, lines.Count(std::string(call) + " Channel doesn't exist", 4));
    }
  }
  // Each failure left its own code: check them one at a time.
  EXPECT_EQ(-1, codec_->EnableCrop(kNone, 0));
  EXPECT_EQ(12104, base_->LastError());
  EXPECT_EQ(-1, rtp_->SetSendVideoFramePropertyStatus(kNone, true, 4));
  EXPECT_EQ(12600, base_->LastError());
  EXPECT_EQ(-1, rtp_->SetSendVideoWithStartCode(kNone, true));
  EXPECT_EQ(12600, base_->LastError());
  // As with the transport, the observer is there only to make the call possible; its callback
  // stays empty.
  class NoObserver : public ViERTCPObserver {
    void OnApplicationDataReceived(const int, const unsigned char, const unsigned int, const char*,
                                   const unsigned short) override {}
  } observer;
  EXPECT_EQ(-1, rtp_->RegisterRTCPObserver(kNone, observer));
  EXPECT_EQ(12600, base_->LastError());
  // Puts 12104 back as the last error. Without it the 12600 expected next could be left over from
  // the registration above.
  EXPECT_EQ(-1, codec_->EnableCrop(kNone, 0));
  EXPECT_EQ(-1, rtp_->DeregisterRTCPObserver(kNone));
  EXPECT_EQ(12600, base_->LastError());
  // The silent ones: -1, no code.
  EXPECT_EQ(-1, codec_->SetVideoAdjustStrategy(kNone, 0));
  EXPECT_EQ(-1, codec_->SetNetworkConditionSimulator(kNone, true));
  EXPECT_EQ(-1, codec_->SetPeriodForceKeyFrame(kNone, 10));
  // Still the 12600 of the observer call: the three silent refusals did not touch it. It was also
  // read once already, which shows that reading the last error does not clear it.
  EXPECT_EQ(12600, base_->LastError());
}

TEST_F(EngineApiTest, CodecListAndChannelLifeCycle) {
  EXPECT_EQ(4, codec_->NumberOfCodecs());
  VideoCodec vc;
  // The cast makes this a lookup by position in the list, whose first entry is VP8; the calls
  // after it ask by codec type.
  ASSERT_EQ(0, codec_->GetCodec(static_cast<unsigned char>(0), vc));
  EXPECT_EQ(kVideoCodecVP8, vc.codecType);
  ASSERT_EQ(0, codec_->GetCodec(kVideoCodecOpenH264, vc));
  EXPECT_STREQ("OPENH264", vc.plName);
  // RED is a known codec type, accepted by CodecValid, but it is not in the list offered here and
  // is refused with 12100.
  EXPECT_EQ(-1, codec_->GetCodec(kVideoCodecRED, vc));
  EXPECT_EQ(12100, base_->LastError());

  int channel = -1;
  ASSERT_EQ(0, base_->CreateChannel(channel));
  // Differs from the record below only in the case of the name until the maximum bitrate, frame
  // rate and mode are added. The refusal does not spoil the channel: the good record is taken
  // right after it.
  VideoCodec bad = Record(kVideoCodecOpenH264, "openh264", 125, 640, 360, 600, 100);
  EXPECT_EQ(-1, codec_->SetSendCodec(channel, bad));
  VideoCodec good = Record(kVideoCodecOpenH264, "OPENH264", 125, 640, 360, 600, 100);
  good.maxBitrate = 2000;
  good.maxFramerate = 20;
  good.mode = kScreensharing;
  EXPECT_EQ(0, codec_->SetSendCodec(channel, good));
  VideoCodec got;
  ASSERT_EQ(0, codec_->GetSendCodec(channel, got));
  EXPECT_EQ(640, got.width);
  EXPECT_EQ(0, codec_->SetVideoAdjustStrategy(channel, 1));
  // Set to 9 so that the zeros below prove that the call wrote both counters.
  unsigned int key_frames = 9, delta_frames = 9;
  EXPECT_EQ(0, codec_->GetSendCodecStastistics(channel, key_frames, delta_frames));
  EXPECT_EQ(0u, key_frames + delta_frames);  // nothing encoded yet
  EXPECT_EQ(0, codec_->SetImageScaleStatus(channel, true));
  unsigned char config[ViECodec::kConfigParameterSize];
  unsigned char config_size = 0;
  // The channel exists, so the code is 12107 and not the 12104 of a missing channel; no picture
  // has been encoded at this point.
  EXPECT_EQ(-1, codec_->GetCodecConfigParameters(channel, config, config_size));
  EXPECT_EQ(12107, base_->LastError());
  EXPECT_EQ(0, rtp_->SetLocalSSRC(channel, 0x5A5A5A5A));
  unsigned int ssrc = 0;
  EXPECT_EQ(0, rtp_->GetLocalSSRC(channel, ssrc));
  EXPECT_EQ(0x5A5A5A5Au, ssrc);
  // One-byte RTP header extensions use the ids 1 to 14 and reserve 15, so 15 is refused with 12606
  // and 4 is taken.
  EXPECT_EQ(-1, rtp_->SetSendVideoFramePropertyStatus(channel, true, 15));
  EXPECT_EQ(12606, base_->LastError());
  EXPECT_EQ(0, rtp_->SetSendVideoFramePropertyStatus(channel, true, 4));
  // One RTCP observer per channel (the channel's own tests show what it hears).
  class QuietRtcpObserver : public ViERTCPObserver {
    void OnApplicationDataReceived(const int, const unsigned char, const unsigned int, const char*,
                                   const unsigned short) override {}
  } rtcp_observer;
  // There is nothing to take off yet. The same code, 12606, answers both this and a second
  // registration; after one good registration the observer can be removed once.
  EXPECT_EQ(-1, rtp_->DeregisterRTCPObserver(channel));
  EXPECT_EQ(12606, base_->LastError());
  EXPECT_EQ(0, rtp_->RegisterRTCPObserver(channel, rtcp_observer));
  EXPECT_EQ(-1, rtp_->RegisterRTCPObserver(channel, rtcp_observer));
  EXPECT_EQ(12606, base_->LastError());
  EXPECT_EQ(0, rtp_->DeregisterRTCPObserver(channel));

  int capture_id = -1;
  ViEExternalCapture* external = nullptr;
  ASSERT_EQ(0, capture_->AllocateExternalCaptureDevice(capture_id, external));
  // Fails because no device is connected yet. The channel then takes one device, and a second
  // connect is refused, even with the same device.
  EXPECT_EQ(-1, capture_->DisconnectCaptureDevice(channel));
  ASSERT_EQ(0, capture_->ConnectCaptureDevice(capture_id, channel));
  EXPECT_EQ(-1, capture_->ConnectCaptureDevice(capture_id, channel));
  EXPECT_EQ(0, base_->StartSend(channel));
  EXPECT_EQ(0, base_->StopSend(channel));
  // Deleting a connected channel takes it off its device first.
  EXPECT_EQ(0, base_->DeleteChannel(channel));
  // The id is no longer valid after the first delete, so a repeated delete fails; the capture
  // device below behaves in the same way.
  EXPECT_EQ(-1, base_->DeleteChannel(channel));
  EXPECT_EQ(0, capture_->ReleaseCaptureDevice(capture_id));
  EXPECT_EQ(-1, capture_->ReleaseCaptureDevice(capture_id));
}

// A receive channel has no encoder of its own: the codec operations that
// need one refuse it with 12106, and it does not send.
TEST_F(EngineApiTest, ReceiveOnlyChannelIsRefusedByTheEncoderOperations) {
  int receive = -1;
  // A receive channel is created from an existing channel. None exists yet, so id 5 is refused
  // with 12002.
  EXPECT_EQ(-1, base_->CreateReceiveChannel(receive, 5));
  EXPECT_EQ(12002, base_->LastError());
  int channel = -1;
  ASSERT_EQ(0, base_->CreateChannel(channel));
  ASSERT_EQ(0, base_->CreateReceiveChannel(receive, channel));
  EXPECT_NE(channel, receive);
  VideoCodec vc = Record(kVideoCodecOpenH264, "OPENH264", 125, 640, 360, 600, 100);
  // Needed for the SetSendCodec at the end, which must succeed on the original channel with this
  // same record.
  vc.maxBitrate = 2000;
  vc.maxFramerate = 20;
  unsigned int key_frames = 0, delta_frames = 0;
  // Lambdas without captures convert to plain function pointers, so calls with different
  // parameters fit one table. Each row uses the arguments it needs and leaves the others unnamed.
  // Unlike a table of results, the call runs inside the loop, where the code can be read straight
  // after it.
  struct Case {
    const char* name;
    int (*run)(ViECodec*, int, VideoCodec&, unsigned int&, unsigned int&);
  } cases[] = {
      {"SetSendCodec", [](ViECodec* c, int ch, VideoCodec& v, unsigned&, unsigned&) { return c->SetSendCodec(ch, v); }},
      {"GetSendCodec", [](ViECodec* c, int ch, VideoCodec& v, unsigned&, unsigned&) { return c->GetSendCodec(ch, v); }},
      {"EnableCrop", [](ViECodec* c, int ch, VideoCodec&, unsigned&, unsigned&) { return c->EnableCrop(ch, 0); }},
      {"EnableDenoising",
       [](ViECodec* c, int ch, VideoCodec&, unsigned&, unsigned&) { return c->EnableDenoising(ch, kDenoiseOff); }},
      {"SetAllowAdjustVideoExperience",
       [](ViECodec* c, int ch, VideoCodec&, unsigned&, unsigned&) { return c->SetAllowAdjustVideoExperience(ch, true, false); }},
      {"EnablePSNRCalc", [](ViECodec* c, int ch, VideoCodec&, unsigned&, unsigned&) { return c->EnablePSNRCalc(ch, true); }},
      {"SendKeyFrame", [](ViECodec* c, int ch, VideoCodec&, unsigned&, unsigned&) { return c->SendKeyFrame(ch); }},
      {"GetSendCodecStastistics",
       [](ViECodec* c, int ch, VideoCodec&, unsigned& k, unsigned& d) { return c->GetSendCodecStastistics(ch, k, d); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(-1, c.run(codec_, receive, vc, key_frames, delta_frames));
    EXPECT_EQ(12106, base_->LastError());
  }
  // These refuse a channel without an encoder of its own quietly (-1, the
  // last error left as it was); the start-code switch with 12600.
  struct Quiet {
    const char* name;
    int (*run)(ViECodec*, int);
  } quiet[] = {
      {"SetNetworkConditionSimulator", [](ViECodec* c, int ch) { return c->SetNetworkConditionSimulator(ch, true); }},
      {"SetPeriodForceKeyFrame", [](ViECodec* c, int ch) { return c->SetPeriodForceKeyFrame(ch, 30); }},
      {"SetVideoAdjustStrategy", [](ViECodec* c, int ch) { return c->SetVideoAdjustStrategy(ch, 1); }},
  };
  for (const Quiet& q : quiet) {
    SCOPED_TRACE(q.name);
    // Leaves 12106 behind. If the quiet call set a code of its own, the check two lines down would
    // no longer find 12106.
    EXPECT_EQ(-1, codec_->SendKeyFrame(receive));  // a known last error first
    EXPECT_EQ(-1, q.run(codec_, receive));
    EXPECT_EQ(12106, base_->LastError());
    // The same call on the channel with an encoder succeeds, so the refusal is due to the channel
    // and not to the arguments.
    EXPECT_EQ(0, q.run(codec_, channel));
  }
  // Switches off what the table row has just switched on for this channel.
  EXPECT_EQ(0, codec_->SetNetworkConditionSimulator(channel, false));
  EXPECT_EQ(-1, rtp_->SetSendVideoWithStartCode(receive, false));
  EXPECT_EQ(12600, base_->LastError());
  EXPECT_EQ(0, rtp_->SetSendVideoWithStartCode(channel, true));
  EXPECT_EQ(0, codec_->SetSendCodec(channel, vc));  // the original channel is unaffected
  // There is no encoder to start, so sending is refused on the receive channel.
  EXPECT_EQ(-1, base_->StartSend(receive));
  EXPECT_EQ(0, base_->DeleteChannel(receive));
  EXPECT_EQ(0, base_->DeleteChannel(channel));
}

// The encoder switches look for an encoder of the channel's own only: a
// missing channel is refused as a receive channel is, with "Receive only
// channel" and 12106, and the channel that has an encoder takes them.
TEST_F(EngineApiTest, EncoderSwitchesRefuseAChannelWithoutAnEncoderOfItsOwn) {
  const int kNone = 7;
  int channel = -1, receive = -1;
  ASSERT_EQ(0, base_->CreateChannel(channel));
  ASSERT_EQ(0, base_->CreateReceiveChannel(receive, channel));
  // Channel ids are handed out by the engine. Should one of them be 7, the rows for the missing
  // channel would test a real one, so the test stops here.
  ASSERT_NE(kNone, channel);
  ASSERT_NE(kNone, receive);
  // The same arguments serve the refused and the accepted calls. The dump rows pass false and a
  // null name, so the accepted call is not asked to write a dump.
  struct Case {
    const char* name;
    int (*run)(ViECodec*, int);
  } cases[] = {
      {"SetAllowAdjustVideoExperience", [](ViECodec* c, int ch) { return c->SetAllowAdjustVideoExperience(ch, true, false); }},
      {"SetAllowContentAnalysis", [](ViECodec* c, int ch) { return c->SetAllowContentAnalysis(ch, false, false); }},
      {"setEnableOsd", [](ViECodec* c, int ch) { return c->setEnableOsd(ch, false); }},
      {"setOsdChlTxt", [](ViECodec* c, int ch) { return c->setOsdChlTxt(ch, "1"); }},
      {"EnablePSNRCalc", [](ViECodec* c, int ch) { return c->EnablePSNRCalc(ch, false); }},
      {"EnableDumpYUV", [](ViECodec* c, int ch) { return c->EnableDumpYUV(ch, false, nullptr); }},
      {"EnableDumpBitstream", [](ViECodec* c, int ch) { return c->EnableDumpBitstream(ch, false, nullptr); }},
  };
  Trace::set_level_filter(kTraceError);
  for (const Case& c : cases) {
    for (int refused : {kNone, receive}) {
      SCOPED_TRACE(testing::Message() << c.name << " on channel " << refused);
      // Made anew for each call, so that the count below covers one refusal and not the earlier
      // rows.
      testing_log::LogLines lines;
      // The last error stays until another failure replaces it. Each row expects 12106, so a
      // leftover from the row before would look like success; 12104 from a missing channel makes
      // the change visible.
      EXPECT_EQ(-1, codec_->SendKeyFrame(kNone));  // another code first
      EXPECT_EQ(12104, base_->LastError());
      EXPECT_EQ(-1, c.run(codec_, refused));
      EXPECT_EQ(12106, base_->LastError());
      // For example "setEnableOsd: Receive only channel 7". The missing channel gets the same
      // words as the receive channel, with its own number.
      const std::string trace = std::string(c.name) + ": Receive only channel " + std::to_string(refused);
      EXPECT_EQ(1, lines.Count(trace, 4)) << "traced at error level";
    }
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0, c.run(codec_, channel));
  }
  Trace::set_level_filter(0);
  EXPECT_EQ(0, base_->DeleteChannel(receive));
  EXPECT_EQ(0, base_->DeleteChannel(channel));
}

// Exists to be registered: the tests check the rules of registration, not what an observer hears.
class QuietDecoderObserver : public ViEDecoderObserver {
 public:
  void IncomingCodecChanged(const int, const VideoCodec&) override {}
  void IncomingRate(const int, const unsigned int, const unsigned int) override {}
  void RequestNewKeyFrame(const int) override {}
};

// The receive-side operations: their codes on a missing channel, and on a
// receive channel (which they serve) the observer rules.
TEST_F(EngineApiTest, ReceiveSideOperationsAndTheirCodes) {
  const int kNone = 7;
  QuietDecoderObserver observer;
  int delay = -1;
  // One signature serves all rows, the observer and the delay pointer being used by those that
  // need them. The table runs before any channel exists, so a lookup of 7 must fail with 12104.
  struct Case {
    const char* name;
    int (*run)(ViECodec*, int, ViEDecoderObserver&, int*);
  } missing[] = {
      {"GetReceiveSideDelay", [](ViECodec* c, int ch, ViEDecoderObserver&, int* d) { return c->GetReceiveSideDelay(ch, d); }},
      {"SetKeyFrameRequestCallbackStatus",
       [](ViECodec* c, int ch, ViEDecoderObserver&, int*) { return c->SetKeyFrameRequestCallbackStatus(ch, false); }},
      {"SetSignalKeyPacketLossStatus",
       [](ViECodec* c, int ch, ViEDecoderObserver&, int*) { return c->SetSignalKeyPacketLossStatus(ch, true); }},
      {"RegisterDecoderObserver",
       [](ViECodec* c, int ch, ViEDecoderObserver& o, int*) { return c->RegisterDecoderObserver(ch, o); }},
      {"DeregisterDecoderObserver",
       [](ViECodec* c, int ch, ViEDecoderObserver&, int*) { return c->DeregisterDecoderObserver(ch); }},
      {"WaitForFirstKeyFrame", [](ViECodec* c, int ch, ViEDecoderObserver&, int*) { return c->WaitForFirstKeyFrame(ch, false); }},
  };
  for (const Case& c : missing) {
    SCOPED_TRACE(c.name);
    base_->LastError();
    EXPECT_EQ(-1, c.run(codec_, kNone, observer, &delay));
    EXPECT_EQ(12104, base_->LastError());
  }
  // A failed call must leave the caller's variable alone; it still has the value given at its
  // declaration.
  EXPECT_EQ(-1, delay);  // untouched

  int channel = -1, receive = -1;
  ASSERT_EQ(0, base_->CreateChannel(channel));
  ASSERT_EQ(0, base_->CreateReceiveChannel(receive, channel));
  // The channel is valid here, so the null pointer is what earns 12100.
  EXPECT_EQ(-1, codec_->GetReceiveSideDelay(receive, nullptr));
  EXPECT_EQ(12100, base_->LastError());
  EXPECT_EQ(0, codec_->GetReceiveSideDelay(receive, &delay));
  EXPECT_EQ(10, delay);  // nothing held: the render delay
  // The callback status can be switched on only while a decoder observer is registered; without
  // one the answer is 12107. The same call is repeated after the registration and then succeeds.
  EXPECT_EQ(-1, codec_->SetKeyFrameRequestCallbackStatus(receive, true));
  EXPECT_EQ(12107, base_->LastError());
  // Removing an observer that was never set gives 12103, and setting a second one gives 12102, so
  // the two mistakes can be told apart.
  EXPECT_EQ(-1, codec_->DeregisterDecoderObserver(receive));
  EXPECT_EQ(12103, base_->LastError());
  ASSERT_EQ(0, codec_->RegisterDecoderObserver(receive, observer));
  EXPECT_EQ(-1, codec_->RegisterDecoderObserver(receive, observer));
  EXPECT_EQ(12102, base_->LastError());
  EXPECT_EQ(0, codec_->SetKeyFrameRequestCallbackStatus(receive, true));
  EXPECT_EQ(0, codec_->SetKeyFrameRequestCallbackStatus(receive, false));
  EXPECT_EQ(0, codec_->SetSignalKeyPacketLossStatus(receive, true, true));
  EXPECT_EQ(0, codec_->SetSignalKeyPacketLossStatus(receive, false));
  EXPECT_EQ(0, codec_->WaitForFirstKeyFrame(receive, false));
  // The normal channel takes the call as well, so this receive-side operation is not limited to
  // receive channels.
  EXPECT_EQ(0, codec_->WaitForFirstKeyFrame(channel, true));
  // Removed while the observer is still alive and before the channel is deleted.
  EXPECT_EQ(0, codec_->DeregisterDecoderObserver(receive));
  EXPECT_EQ(0, base_->DeleteChannel(receive));
  EXPECT_EQ(0, base_->DeleteChannel(channel));
}

// Reports each packet as sent in full by returning its length, and keeps no record of it.
class CountingTransport : public Transport {
 public:
  int SendPacket(int, const void*, int len) override { return len; }
  int SendRTCPPacket(int, const void*, int len) override { return len; }
};

// Transports are registered after the send codec and before sending starts;
// while the channel sends, registration and deregistration are refused.
TEST_F(EngineApiTest, TransportRegistrationIsRefusedWhileTheChannelSends) {
  int channel = -1;
  ASSERT_EQ(0, base_->CreateChannel(channel));
  VideoCodec good = Record(kVideoCodecOpenH264, "OPENH264", 125, 640, 360, 600, 100);
  good.maxBitrate = 2000;
  good.maxFramerate = 20;
  ASSERT_EQ(0, codec_->SetSendCodec(channel, good));  // the RTP module sends from here on
  // The channel is given references to these, so they have to live until it has been deleted at
  // the end of the test.
  CountingTransport first, second, third;
  // The steps build on each other and must run in this order: the refusals depend on the start
  // before them, and the registration after the stop shows that the ban ends with sending. The two
  // refusals give 12402 for a sending channel; the last step gives 12400 for a missing one.
  struct Step {
    const char* name;
    int (*run)(ViEBase*, ViENetwork*, int, Transport&);
    Transport* transport;
    int result;
    int error;  // last error after the step (0: not checked)
  } steps[] = {
      {"register before sending", [](ViEBase*, ViENetwork* n, int c, Transport& t) { return n->RegisterSendTransport(c, t); },
       &first, 0, 0},
      {"start", [](ViEBase* b, ViENetwork*, int c, Transport&) { return b->StartSend(c); }, nullptr, 0, 0},
      {"register while sending", [](ViEBase*, ViENetwork* n, int c, Transport& t) { return n->RegisterSendTransport(c, t); },
       &second, -1, 12402},
      {"deregister while sending", [](ViEBase*, ViENetwork* n, int c, Transport&) { return n->DeregisterSendTransport(c); },
       nullptr, -1, 12402},
      {"stop", [](ViEBase* b, ViENetwork*, int c, Transport&) { return b->StopSend(c); }, nullptr, 0, 0},
      {"register after stopping", [](ViEBase*, ViENetwork* n, int c, Transport& t) { return n->RegisterSendTransport(c, t); },
       &third, 0, 0},
      {"register on a missing channel", [](ViEBase*, ViENetwork* n, int, Transport& t) { return n->RegisterSendTransport(99, t); },
       &third, -1, 12400},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // The functions take a reference, so a row without a transport is handed `first`; those rows
    // do not use it.
    EXPECT_EQ(s.result, s.run(base_, network_, channel, s.transport != nullptr ? *s.transport : first));
    if (s.error != 0) {
      EXPECT_EQ(s.error, base_->LastError());
    }
  }
  EXPECT_EQ(0, base_->DeleteChannel(channel));
}

// Both base pointers count on one reference count: after two fetches the first release leaves 1,
// the second 0, and a third gives -1. The codec interface is counted separately and alone holds
// the engine at the end. Delete takes the caller's pointer by reference, leaves it as it was on
// refusal and sets it to null on success.
TEST(EngineLifeTest, DeleteRefusesWhileInterfacesAreHeld) {
  VideoEngine* engine = VideoEngine::Create();
  ViEBase* base = ViEBase::GetInterface(engine);
  ViEBase* again = ViEBase::GetInterface(engine);
  ViECodec* codec = ViECodec::GetInterface(engine);
  // A null engine gives a null interface and not a failure code.
  EXPECT_EQ(nullptr, ViEBase::GetInterface(nullptr));
  EXPECT_FALSE(VideoEngine::Delete(engine));
  ASSERT_NE(nullptr, engine);
  EXPECT_EQ(1, base->Release());
  EXPECT_EQ(0, again->Release());
  EXPECT_EQ(-1, base->Release()) << "released once too often";
  int channel;
  // Possible because the codec reference still keeps the engine alive. Init was not called in this
  // test, so the call fails with 12000 and creates nothing.
  EXPECT_EQ(-1, base->CreateChannel(channel)) << "interfaces stay usable; the engine is not initialised";
  EXPECT_EQ(12000, base->LastError());
  EXPECT_EQ(0, codec->Release());
  // The last reference is gone, so the same call that was refused above now succeeds; the
  // interface pointers must not be used after it.
  EXPECT_TRUE(VideoEngine::Delete(engine));
  EXPECT_EQ(nullptr, engine);
}

}  // namespace
}  // namespace webrtc
