/*
 * Pins the codec table's row numbers, error codes and rate limits as literal values, so that
 * moving or editing a row fails here instead of silently changing what callers get. Inst builds
 * the codec descriptions, the static ACMCodecDB functions look them up, and the looping cases name
 * the failing entry through SCOPED_TRACE. The tests share no state and may run in any order. The
 * last test goes one step further and checks that the wrapper made for a description carries the
 * row number that the lookups promise.
 */
#include "webrtc/modules/audio_coding/main/source/acm_codec_database.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "webrtc/modules/audio_coding/main/source/acm_generic_codec.h"

namespace webrtc {
namespace {

// Arguments run in the order name, sampling rate, packet size in samples per channel, channels,
// bit rate, payload type. The name is cut to leave the last byte of plname unwritten.
CodecInst Inst(const char* name, int freq, int pacsize, int channels, int rate, int pt) {
  CodecInst c;
  strncpy(c.plname, name, sizeof(c.plname) - 1);
  c.plfreq = freq;
  c.pacsize = pacsize;
  c.channels = channels;
  c.rate = rate;
  c.pltype = pt;
  return c;
}

// A result of 0 or more is the table row. The negative ones tell which property was refused: -10
// for name, frequency or channels, -30 for payload type, -40 for packet size and -50 for bit rate.
TEST(ACMCodecDBTest, CodecNumberChecksInOrder) {
  struct Case {
    const char* label;
    CodecInst codec;
    int expected;
  } cases[] = {
      {"AAC at 8000 bit/s", Inst("AAC", 16000, 1024, 1, 8000, 125), 20},
      {"AAC at 96000 bit/s", Inst("AAC", 16000, 1024, 1, 96000, 125), 20},
      {"AAC at 7999 bit/s", Inst("AAC", 16000, 1024, 1, 7999, 125), -50},
      {"AAC at 96001 bit/s", Inst("AAC", 16000, 1024, 1, 96001, 125), -50},
      {"AAC with 960 samples", Inst("AAC", 16000, 960, 1, 25600, 125), -40},
      {"AAC at 48 kHz", Inst("AAC", 48000, 1024, 1, 25600, 125), -10},
      {"AAC stereo", Inst("AAC", 16000, 1024, 2, 25600, 125), -10},
      {"aac in lower case", Inst("aac", 16000, 2048, 1, 25600, 125), 20},
      {"opus at any rate", Inst("opus", -1, 240, 1, 32000, 121), 17},
      {"opus 48 kHz stereo", Inst("opus", 48000, 960, 2, 128000, 120), 16},
      {"opus 48 kHz mono", Inst("opus", 48000, 1920, 1, 510000, 123), 19},
      {"opus below 6 kbit/s", Inst("opus", 16000, 320, 1, 5999, 122), -50},
      {"opus at 32 kHz", Inst("opus", 32000, 640, 1, 64000, 122), -10},
      {"payload type 128", Inst("opus", 16000, 320, 1, 64000, 128), -30},
      {"payload type -1", Inst("PCMU", 8000, 160, 1, 64000, -1), -30},
      {"PCMU at another rate", Inst("PCMU", 8000, 160, 1, 32000, 0), -50},
      {"PCMU of 80 samples", Inst("pcmu", 8000, 80, 1, 64000, 0), 9},
      {"packet size 0", Inst("L16", 16000, 0, 1, 256000, 108), -40},
      {"CN with size 0, any rate", Inst("CN", 16000, 0, 1, 12345, 98), 22},
      {"red with any size", Inst("RED", 8000, 77, 1, 1, 127), 26},
      {"iLBC 13300 with 240", Inst("ILBC", 8000, 240, 1, 13300, 102), 13},
      {"iLBC 15200 with 240", Inst("ILBC", 8000, 240, 1, 15200, 102), -50},
      {"iLBC 15200 with 320", Inst("ILBC", 8000, 320, 1, 15200, 102), 13},
      {"iSAC at -1", Inst("ISAC", 32000, 960, 1, -1, 104), 1},
      {"no such codec", Inst("G729", 8000, 160, 1, 8000, 18), -10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A value no lookup here is expected to give, so a mirror left unwritten fails the comparison
    // below.
    int mirror = -99;
    EXPECT_EQ(c.expected, ACMCodecDB::CodecNumber(&c.codec, &mirror));
    if (c.expected >= 0) {
      // The iSAC rows share row 0 as their mirror, so the iSAC case finds row 1 but mirror 0. The
      // other codecs mirror themselves.
      EXPECT_EQ(strcasecmp(c.codec.plname, "isac") == 0 ? 0 : c.expected, mirror);
    }
  }
}

TEST(ACMCodecDBTest, RowsLookupsAndDecoderKinds) {
  // Valid rows are thus 0 to 26, and index 27 is the terminating entry checked further down.
  EXPECT_EQ(27, static_cast<int>(ACMCodecDB::kNumCodecs));
  CodecInst c;
  ASSERT_EQ(0, ACMCodecDB::Codec(20, &c));
  EXPECT_STREQ("AAC", c.plname);
  EXPECT_EQ(125, c.pltype);
  EXPECT_EQ(1024, c.pacsize);
  EXPECT_EQ(25600, c.rate);
  // The first index past the last codec is refused, although the arrays do hold an entry there.
  EXPECT_EQ(-1, ACMCodecDB::Codec(27, &c));
  EXPECT_EQ(-1, ACMCodecDB::Codec(-1, &c));
  EXPECT_EQ(-1, ACMCodecDB::database_[27].pltype);
  EXPECT_STREQ("Null", ACMCodecDB::database_[27].plname);
  EXPECT_EQ(-1, ACMCodecDB::codec_settings_[27].channel_support);

  // Decoder kinds are written as plain numbers, so renumbering the enum fails here too.
  const struct {
    int row, pt, freq, kind;
  } opus_and_aac[] = {{16, 120, 48000, 34}, {17, 121, 8000, 35}, {18, 122, 16000, 36}, {19, 123, 48000, 37},
                      {20, 125, 16000, 38}};
  for (const auto& r : opus_and_aac) {
    SCOPED_TRACE(r.row);
    EXPECT_EQ(r.pt, ACMCodecDB::database_[r.row].pltype);
    EXPECT_EQ(r.freq, ACMCodecDB::CodecFreq(r.row));
    EXPECT_EQ(r.kind, ACMCodecDB::NetEQDecoders()[r.row]);
  }
  // The decoder list ends at the same index as the codec table; the two are indexed by the same
  // row number.
  EXPECT_EQ(kDecoderReservedEnd, ACMCodecDB::NetEQDecoders()[27]);
  for (int row = 0; row < 27; ++row) EXPECT_NE(124, ACMCodecDB::database_[row].pltype);

  // Frequency -1 matches any rate, so the first mono opus row wins: row 16 is stereo and is passed
  // over, which leaves 17.
  EXPECT_EQ(17, ACMCodecDB::CodecId("opus", -1, 1));
  // Names compare without regard to case, and the channel count separates row 19 from the stereo
  // row 16 at the same 48 kHz.
  EXPECT_EQ(19, ACMCodecDB::CodecId("OPUS", 48000, 1));
  EXPECT_EQ(-1, ACMCodecDB::CodecId("opus", 32000, 1));
  EXPECT_EQ(-1, ACMCodecDB::CodecFreq(27));
  // Row 21 is 8 kHz comfort noise, where 240 samples make 30 ms.
  EXPECT_EQ(240, ACMCodecDB::BasicCodingBlock(21));
  EXPECT_EQ(-1, ACMCodecDB::BasicCodingBlock(27));
  EXPECT_EQ(0, ACMCodecDB::MirrorID(2));
  EXPECT_EQ(18, ACMCodecDB::MirrorID(18));
  CodecInst isac = Inst("isac", 48000, 1440, 1, 56000, 105);
  int mirror = -1;
  EXPECT_EQ(2, ACMCodecDB::ReceiverCodecNumber(&isac, &mirror));
  EXPECT_EQ(0, mirror);
  CodecInst none = Inst("G729", 8000, 160, 1, 8000, 18);
  // The mirror still holds 0 from the iSAC lookup, so the -1 checked next proves that a failed
  // lookup overwrites it.
  EXPECT_EQ(-1, ACMCodecDB::ReceiverCodecNumber(&none, &mirror));
  EXPECT_EQ(-1, mirror);
}

// Values sit on or next to the limits, to show whether a limit itself is accepted and whether a
// codec takes a range or a list of rates.
TEST(ACMCodecDBTest, RateChecks) {
  EXPECT_TRUE(ACMCodecDB::IsISACRateValid(-1));
  EXPECT_TRUE(ACMCodecDB::IsISACRateValid(10000));
  EXPECT_FALSE(ACMCodecDB::IsISACRateValid(56001));
  // The iLBC rate depends on the packet size: 13300 goes with 480 samples but not with 160.
  EXPECT_TRUE(ACMCodecDB::IsILBCRateValid(13300, 480));
  EXPECT_FALSE(ACMCodecDB::IsILBCRateValid(13300, 160));
  // AMR accepts listed rates only: 7950 passes while the nearby 8000 does not.
  EXPECT_TRUE(ACMCodecDB::IsAMRRateValid(7950));
  EXPECT_FALSE(ACMCodecDB::IsAMRRateValid(8000));
  EXPECT_TRUE(ACMCodecDB::IsAMRwbRateValid(23000));
  EXPECT_FALSE(ACMCodecDB::IsAMRwbRateValid(22000));
  EXPECT_TRUE(ACMCodecDB::IsG7291RateValid(8000));
  EXPECT_TRUE(ACMCodecDB::IsG7291RateValid(30000));
  // 10000 and 15000 fail although they lie between the accepted 8000 and 30000, so this check is
  // not a plain range.
  EXPECT_FALSE(ACMCodecDB::IsG7291RateValid(10000));
  EXPECT_FALSE(ACMCodecDB::IsG7291RateValid(15000));
  EXPECT_TRUE(ACMCodecDB::IsOpusRateValid(6000));
  EXPECT_TRUE(ACMCodecDB::IsOpusRateValid(510000));
  EXPECT_FALSE(ACMCodecDB::IsOpusRateValid(510001));
  // The lower Speex limit is exclusive, unlike the Opus limits above, which are accepted
  // themselves.
  EXPECT_TRUE(ACMCodecDB::IsSpeexRateValid(2001));
  EXPECT_FALSE(ACMCodecDB::IsSpeexRateValid(2000));
  EXPECT_TRUE(ACMCodecDB::IsCeltRateValid(128000));
  EXPECT_FALSE(ACMCodecDB::IsCeltRateValid(47999));
  EXPECT_TRUE(ACMCodecDB::IsAACRateValid(96000));
  EXPECT_TRUE(ACMCodecDB::IsRateValid(9, 64000));
  // An index past the table is refused before the rate can matter.
  EXPECT_FALSE(ACMCodecDB::IsRateValid(27, -1));
  EXPECT_TRUE(ACMCodecDB::ValidPayloadType(0));
  EXPECT_FALSE(ACMCodecDB::ValidPayloadType(128));
}

// Packet size and bit rate do not steer the choice: AAC with 2048 samples at 32000 bit/s still
// gives row 20, whose defaults are 1024 and 25600.
TEST(ACMCodecDBTest, CreateCodecInstanceByNameFrequencyAndChannels) {
  struct Case {
    CodecInst codec;
    int expected_id;  // -1: no wrapper
  } cases[] = {
      {Inst("opus", 48000, 960, 2, 128000, 120), 16}, {Inst("opus", 48000, 960, 1, 96000, 123), 19},
      {Inst("opus", 8000, 240, 1, 32000, 121), 17},   {Inst("opus", 16000, 320, 1, 64000, 122), 18},
      {Inst("opus", 32000, 640, 1, 64000, 122), -1},  {Inst("L16", 8000, 80, 2, 128000, 111), 6},
      {Inst("L16", 32000, 320, 1, 512000, 109), 5},   {Inst("L16", 48000, 480, 1, 0, 1), -1},
      {Inst("PCMU", 8000, 160, 2, 64000, 110), 11},   {Inst("pcma", 8000, 160, 1, 64000, 8), 10},
      {Inst("AAC", 16000, 1024, 1, 25600, 125), 20},  {Inst("aac", 16000, 2048, 1, 32000, 125), 20},
      {Inst("G722", 16000, 320, 1, 64000, 9), 14},    {Inst("g722", 16000, 320, 2, 64000, 119), 15},
      {Inst("CN", 8000, 240, 1, 0, 13), 21},          {Inst("CN", 16000, 480, 1, 0, 98), 22},
      {Inst("cn", 32000, 960, 1, 0, 99), 23},         {Inst("CN", 48000, 1440, 1, 0, 100), 24},
      {Inst("CN", 44100, 1440, 1, 0, 100), -1},       {Inst("telephone-event", 8000, 240, 1, 0, 106), 25},
      {Inst("RED", 8000, 0, 1, 0, 127), 26},
      // No library for these here.
      {Inst("ISAC", 16000, 480, 1, 32000, 103), -1},  {Inst("ILBC", 8000, 240, 1, 13300, 102), -1},
      {Inst("AMR", 8000, 160, 1, 12200, 96), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.codec.plname << " " << c.codec.plfreq << " " << c.codec.channels);
    // The caller owns the returned wrapper, so the unique_ptr deletes it after each case.
    std::unique_ptr<ACMGenericCodec> codec(ACMCodecDB::CreateCodecInstance(&c.codec));
    if (c.expected_id < 0) {
      EXPECT_EQ(nullptr, codec);
    } else {
      // ASSERT leaves the test at once, which keeps the next line from dereferencing null.
      ASSERT_NE(nullptr, codec);
      EXPECT_EQ(c.expected_id, codec->codec_id());
    }
  }
}

}  // namespace
}  // namespace webrtc
