/*
 * Checks the parser through the frames and errors that a recording sink collects from real pushes.
 * The helpers build frames byte by byte, apart from the parser's own head functions, so a mistake
 * in byte order would show. The cases cover split and joined frames, length limits, recovery after
 * a bad head, input larger than the buffer, and shutdown from inside a callback.
 */
#include "kzpc/kzpcommon/packet_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Frame(uint32_t type, const std::string& body) {
  std::string f(10, '\0');
  f[0] = 0x0D;
  // Lowest byte first: type 2325 is 0x0915 and is stored as 15 09 00 00.
  for (int i = 0; i < 4; ++i) f[1 + i] = static_cast<char>((type >> (8 * i)) & 0xFF);
  f[5] = 0x15;
  uint32_t len = static_cast<uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) f[6 + i] = static_cast<char>((len >> (8 * i)) & 0xFF);
  return f + body;
}

// Makes a head that claims len body bytes but carries none, which lets a test announce any length,
// even one too large to build.
std::string HeadWithLength(uint32_t len) {
  std::string f = Frame(2325, "");
  for (int i = 0; i < 4; ++i) f[6 + i] = static_cast<char>((len >> (8 * i)) & 0xFF);
  return f;
}

class Sink : public PacketParserSink {
 public:
  void on_recv_packet(char* data, size_t len) override {
    // Copies the bytes, since later pushes overwrite the parser's buffer.
    frames.emplace_back(data, len);
    // Shuts the parser down from within its own callback once stop_after frames have come; 0 means
    // never.
    if (stop_after != 0 && frames.size() == stop_after) parser->UnInitialize();
  }
  void on_pars_error(int code) override { errors.push_back(code); }
  std::vector<std::string> frames;
  std::vector<int> errors;
  size_t stop_after = 0;
  PacketParser* parser = nullptr;
};

class PacketParserTest : public testing::Test {
 protected:
  PacketParserTest() : parser_(&sink_) { sink_.parser = &parser_; }
  int Push(const std::string& bytes) { return parser_.PushData(bytes.data(), bytes.size()); }
  // Declared before parser_, so the sink is built first and destroyed last, and outlives the
  // parser that points to it.
  Sink sink_;
  PacketParser parser_;
};

TEST_F(PacketParserTest, FrameSplitAcrossBlocksIsDeliveredOnceWhenComplete) {
  // The literal is in two pieces so that the digits of the address are not read as part of the
  // \x08 escape. The frame is 20 bytes long, and the first 19 single-byte pushes must deliver
  // nothing.
  std::string f = Frame(2325, "\x0a\x08" "10.0.0.2");
  for (size_t i = 0; i + 1 < f.size(); ++i) {
    EXPECT_EQ(0, Push(f.substr(i, 1)));
    EXPECT_TRUE(sink_.frames.empty());
  }
  EXPECT_EQ(0, Push(f.substr(f.size() - 1)));
  ASSERT_EQ(1u, sink_.frames.size());
  EXPECT_EQ(f, sink_.frames[0]);
}

TEST_F(PacketParserTest, SeveralFramesInOneBlockAndTrailingPartial) {
  std::string a = Frame(1, "aa"), b = Frame(2336, ""), c = Frame(3, std::string(100, 'c'));
  // c is 110 bytes long: its head and 40 body bytes go in here and stay buffered, and the other 60
  // follow in the next push.
  EXPECT_EQ(0, Push(a + b + c.substr(0, 50)));
  EXPECT_EQ((std::vector<std::string>{a, b}), sink_.frames);
  EXPECT_EQ(50, parser_.buffered());
  EXPECT_EQ(0, Push(c.substr(50)));
  EXPECT_EQ((std::vector<std::string>{a, b, c}), sink_.frames);
  EXPECT_EQ(10u, sink_.frames[1].size());
  EXPECT_EQ(0, Push(std::string(9, '\0')));  // short of a head: nothing
  EXPECT_EQ(3u, sink_.frames.size());
}

TEST_F(PacketParserTest, LengthLimits) {
  struct Case {
    uint32_t len;
    bool ok;
    const char* printed;
  } cases[] = {
      {65512, true, nullptr},
      {65513, false, "pkt_len is invalid:65513\n"},
      {0x80000001u, false, "pkt_len is invalid:-2147483647\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    Sink sink;
    PacketParser parser(&sink);
    std::string bytes = HeadWithLength(c.len);
    // The rejected lengths are pushed as a bare head, which shows that the parser refuses them
    // without waiting for a body.
    if (c.ok) bytes += std::string(c.len, 'x');
    testing::internal::CaptureStdout();
    int result = parser.PushData(bytes.data(), bytes.size());
    std::string out = testing::internal::GetCapturedStdout();
    if (c.ok) {
      EXPECT_EQ(0, result);
      ASSERT_EQ(1u, sink.frames.size());
      EXPECT_EQ(65522u, sink.frames[0].size());
    } else {
      EXPECT_EQ(-1, result);
      EXPECT_EQ((std::vector<int>{-1}), sink.errors);
      EXPECT_EQ(c.printed, out);
    }
  }
}

TEST_F(PacketParserTest, ErrorRepeatsUntilReset) {
  EXPECT_EQ(-1, Push(HeadWithLength(70000)));
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, Push(Frame(1, "ok")));  // the bad head is still in front
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(2u, sink_.errors.size());
  EXPECT_TRUE(sink_.frames.empty());
  // This discards the good frame queued behind the bad head as well, so it has to be pushed again
  // below.
  parser_.ResetRead();
  EXPECT_EQ(0, Push(Frame(1, "ok")));
  EXPECT_EQ(1u, sink_.frames.size());
}

TEST_F(PacketParserTest, BlockLargerThanFreeSpaceLosesAndRepeatsNothing) {
  // 64 KiB of 10-byte frames, plus one bigger one, behind a partial frame.
  std::string stream;
  std::vector<std::string> expected;
  uint32_t n = 0;
  while (stream.size() < 70000) {
    // Types count upwards, so a lost, repeated or swapped frame breaks the comparison. The
    // occasional body of 3,000 bytes or more shifts where frames fall against the end of the
    // buffer.
    std::string f = (n % 997 == 5) ? Frame(n, std::string(3000 + n % 7, 'b')) : Frame(n, "");
    stream += f;
    expected.push_back(f);
    ++n;
  }
  EXPECT_EQ(0, Push(stream.substr(0, 7)));
  // Seven bytes are already buffered, so only 65,516 of these fit at first; the last 7 wait until
  // frames have been consumed and the rest moved to the front.
  EXPECT_EQ(0, Push(stream.substr(7, 65523)));
  EXPECT_EQ(0, Push(stream.substr(7 + 65523)));
  EXPECT_EQ(expected, sink_.frames);
  EXPECT_EQ(0, parser_.buffered());
}

TEST_F(PacketParserTest, BadCallsAndUninitialiseFromSink) {
  EXPECT_EQ(-1, parser_.PushData(nullptr, 5));
  EXPECT_EQ(-1, parser_.PushData("x", 0));
  PacketParser orphan(nullptr);
  // Ten bytes would make a whole head, so the -1 comes from the missing sink and not from short
  // input.
  EXPECT_EQ(-1, orphan.PushData("0123456789", 10));

  sink_.stop_after = 1;
  // The sink stops the parser during the first frame; the push still returns 0, but the second
  // frame is dropped.
  EXPECT_EQ(0, Push(Frame(1, "") + Frame(2, "")));
  EXPECT_EQ(1u, sink_.frames.size());
  EXPECT_EQ(-1, Push(Frame(3, "")));
  parser_.Initialize(&sink_);
  sink_.stop_after = 0;
  EXPECT_EQ(0, Push(Frame(3, "")));
  // Frames 1 and 3: starting the parser again does not bring back frame 2.
  EXPECT_EQ(2u, sink_.frames.size());
}

TEST_F(PacketParserTest, StatusNames) {
  char out[16];
  EXPECT_STREQ("ERsToReadHead", PacketParser::PrintStatus(0, out));
  EXPECT_STREQ("ERsCompleted", PacketParser::PrintStatus(2, out));
  EXPECT_STREQ("unknown", PacketParser::PrintStatus(9, out));
  parser_.SetStatus(ERsToReadBody);
  EXPECT_EQ(0, Push(Frame(1, "")));
  EXPECT_EQ(ERsToReadBody, parser_.status());  // PushData leaves it alone
  parser_.ResetRead();
  EXPECT_EQ(ERsToReadHead, parser_.status());
}

}  // namespace
