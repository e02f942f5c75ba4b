/*
 * Exercises the voice engine through its sub-interfaces, checking return codes and the last error
 * together. Each test builds its own engine, so channel ids start at 0 every time. The order under
 * test is Init, then CreateChannel, then a send codec, then StartSend; steps taken too early must
 * return -1. The channel manager is also queried directly to check list order and channel
 * lifetime.
 */
#include <gtest/gtest.h>
#include <functional>
#include <string>

#include "webrtc/voice_engine/voice_engine_defines.h"
#include "webrtc/voice_engine/voice_engine_impl.h"

namespace webrtc {
namespace {

TEST(VoiceEngineTest, EveryCallNeedsAnInitialisedEngineAndAKnownChannel) {
  VoiceEngineImpl engine;
  CodecInst codec;
  // The codec lookup must succeed before Init, because the lambdas below capture this codec by
  // reference.
  ASSERT_EQ(0, engine.codec().GetCodec(18, codec));
  unsigned int level = 0;
  int16_t out[160];
  int length = 0;
  const struct {
    const char* name;
    std::function<int()> call;
  } calls[] = {
      {"CreateChannel", [&] { return engine.base().CreateChannel(); }},
      {"StartSend", [&] { return engine.base().StartSend(0); }},
      {"SetSendCodec", [&] { return engine.codec().SetSendCodec(0, codec); }},
      {"SetRecPayloadType", [&] { return engine.codec().SetRecPayloadType(0, codec); }},
      {"ReceivedRTPPacket", [&] { return engine.network().ReceivedRTPPacket(0, out, 20); }},
      {"GetSpeechInputLevel", [&] { return engine.volume().GetSpeechInputLevel(level); }},
      {"ExternalPlayoutGetData", [&] { return engine.external_media().ExternalPlayoutGetData(out, 160, 16000, 0, length); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(-1, c.call());
    // Read straight after the failing call, so the error belongs to that table entry.
    EXPECT_EQ(VE_NOT_INITED, engine.base().LastError());
  }
  ASSERT_EQ(0, engine.base().Init());
  for (const auto& c : calls) {
    // CreateChannel would now succeed and make channel 0 valid, spoiling the later entries. The
    // other two take no channel id, so they cannot fail for an unknown one.
    if (std::string(c.name) == "CreateChannel" || std::string(c.name) == "GetSpeechInputLevel" ||
        std::string(c.name) == "ExternalPlayoutGetData") {
      continue;
    }
    SCOPED_TRACE(c.name);
    EXPECT_EQ(-1, c.call());
    EXPECT_EQ(VE_CHANNEL_NOT_VALID, engine.base().LastError());
  }
  const int channel = engine.base().CreateChannel();
  EXPECT_EQ(0, channel);
  EXPECT_EQ(0, engine.codec().SetSendCodec(channel, codec));
  EXPECT_EQ(0, engine.base().DeleteChannel(channel));
  // The id was valid one line earlier, so a repeated delete must report an unknown channel.
  EXPECT_EQ(-1, engine.base().DeleteChannel(channel));
  EXPECT_EQ(VE_CHANNEL_NOT_VALID, engine.base().LastError());
}

TEST(VoiceEngineTest, ChannelListIsInCreationOrderAndHeldChannelsOutliveDeletion) {
  VoiceEngineImpl engine;
  ASSERT_EQ(0, engine.base().Init());
  for (int i = 0; i < 4; ++i) ASSERT_EQ(i, engine.base().CreateChannel());
  ASSERT_EQ(0, engine.base().DeleteChannel(1));
  VOE::ChannelManager& manager = engine.shared().channel_manager();
  // Ids 0 to 3 were created and 1 was deleted, leaving 0, 2, 3 in that order.
  EXPECT_EQ(3u, manager.NumOfChannels());
  VKX::List<VOE::ChannelOwner> list;
  manager.GetAllChannels(&list);
  ASSERT_EQ(3, list.size());
  EXPECT_EQ(0, list.at(0).channel()->ChannelId());
  EXPECT_EQ(2, list.at(1).channel()->ChannelId());
  EXPECT_EQ(3, list.at(2).channel()->ChannelId());
  // Taken before the manager drops its channels, so this owner and the list entries are what keep
  // channel 2 alive.
  VOE::ChannelOwner held = manager.GetChannel(2);
  manager.DestroyAllChannels();
  EXPECT_EQ(0u, manager.NumOfChannels());
  EXPECT_EQ(2, held.channel()->ChannelId());  // still valid while held
  EXPECT_EQ(2, list.at(1).channel()->ChannelId());
  EXPECT_EQ(4, engine.base().CreateChannel());  // ids are not reused
}

TEST(VoiceEngineTest, MalformedRtpIsRefusedAndWrongRatesAreNotSent) {
  VoiceEngineImpl engine;
  ASSERT_EQ(0, engine.base().Init());
  const int channel = engine.base().CreateChannel();
  const uint8_t garbage[] = {0x00, 0x01, 0x02};
  EXPECT_EQ(-1, engine.network().ReceivedRTPPacket(channel, garbage, sizeof(garbage)));
  EXPECT_EQ(-1, engine.base().StartSend(channel));  // no send codec
  CodecInst codec;
  ASSERT_EQ(0, engine.codec().GetCodec(18, codec));
  ASSERT_EQ(0, engine.codec().SetSendCodec(channel, codec));
  ASSERT_EQ(0, engine.base().StartSend(channel));
  int16_t block[480] = {};
  EXPECT_EQ(-1, engine.external_media().ExternalRecordingInsertData(block, 480, 48000, 0));
  // 100 samples at 16000 Hz is 6.25 ms and is refused, while 160 samples make the 10 ms block
  // accepted next.
  EXPECT_EQ(-1, engine.external_media().ExternalRecordingInsertData(block, 100, 16000, 0));
  EXPECT_EQ(0, engine.external_media().ExternalRecordingInsertData(block, 160, 16000, 0));
}

}  // namespace
}  // namespace webrtc
