/*
 * Checks the trace lines at two levels: FormatLine and AddModuleAndId are called directly for
 * layout and lengths, and the macros are run with stderr captured to see what the filter lets
 * through and which severity the logger prints. Filter and counter sink are process-wide, so a
 * test that sets one must leave it as it was; the fixture does this for the filter, the counter
 * test for the sink.
 */
#include "webrtc/system_wrappers/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace webrtc {
namespace {

class TraceTest : public ::testing::Test {
 protected:
  // Puts the filter back to its start value of 0, on which NothingBeforeTheFilterIsSet and the
  // counter test rely when they run after a test that set it.
  void TearDown() override { Trace::set_level_filter(0); }

  // Runs `fn` and returns what the logger wrote.
  template <typename Fn>
  std::string Capture(Fn fn) {
    ::testing::internal::CaptureStderr();
    // The line must have reached stderr by the time fn returns; a logger that wrote later from
    // another thread would leave the capture empty.
    fn();
    return ::testing::internal::GetCapturedStderr();
  }
};

// The cases cover a split id, the unsplit -1, the blank label of terse lines, an unnamed module,
// whose id is left out with its name, and a level without a label.
TEST_F(TraceTest, LineLayout) {
  struct Case {
    int level, module, id;
    const char* message;
    const char* expected;
  } cases[] = {
      {kTraceError, kTraceVideo, 3, "boom", "ERROR     ;        VIDEO:    0     3;boom"},
      {kTraceError, kTraceVideo, -1, "x", "ERROR     ;        VIDEO:         -1;x"},
      {kTraceWarning, kTraceRtpRtcp, (2 << 16) | 7, "m", "WARNING   ;     RTP/RTCP:    2     7;m"},
      {kTraceForParse, kTraceVideoCoding, -1, "p", "FORPARSE  ; VIDEO CODING:         -1;p"},
      {kTraceTerseInfo, kTraceUtility, -1, "t", "            " "     UTILITY:         -1;t"},
      {kTraceStateInfo, kTraceUndefined, 5, "u", "STATEINFO ;                          u"},
      {0x3, kTraceTransport, -1, "no label", "   TRANSPORT:         -1;no label"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.expected, Trace::FormatLine(c.level, c.module, c.id, c.message));
  }
}

TEST_F(TraceTest, ModuleColumnIsAlways25Characters) {
  const int modules[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 17, 18, 20, 21, 22, 23};
  for (int m : modules) {
    // 0x7fff7fff gives 32767 for both engine and channel, five digits each, which fills the two
    // number fields exactly.
    for (int id : {-1, 0, 0x7fff7fff}) {
      char column[64];
      EXPECT_EQ(25, Trace::AddModuleAndId(column, static_cast<TraceModule>(m), id)) << m << " " << id;
      EXPECT_EQ(25u, std::string(column).size());
    }
  }
}

TEST_F(TraceTest, LongMessageIsCutAfterTheLabel) {
  const std::string message(300, 'a');
  const std::string line = Trace::FormatLine(kTraceError, kTraceVideo, 1, message.c_str());
  // Label, column and cut message: 253 in total, the same as the 25 + 228 of the unlabelled line
  // below.
  EXPECT_EQ(12u + 25u + 216u, line.size());
  const std::string unlabelled = Trace::FormatLine(0x3, kTraceVideo, 1, message.c_str());
  EXPECT_EQ(25u + 228u, unlabelled.size());
}

TEST_F(TraceTest, NothingBeforeTheFilterIsSet) {
  const std::string out = Capture([] {
    WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "before start %d", 1);
    WEBRTC_TRACE(kTraceCritical, kTraceVideo, -1, "before start %d", 2);
  });
  EXPECT_EQ("", out);
}

TEST_F(TraceTest, ErrorFilterPassesErrorsOnly) {
  Trace::set_level_filter(kTraceError);
  const std::string out = Capture([] {
    WEBRTC_TRACE(kTraceWarning, kTraceVideo, -1, "a warning");
    WEBRTC_TRACE(kTraceError, kTraceVideo, 3, "an error %d", 42);
  });
  EXPECT_EQ(std::string::npos, out.find("a warning"));
  EXPECT_NE(std::string::npos, out.find("  ERR[kzpc_rte ")) << out;
  EXPECT_NE(std::string::npos, out.find("ERROR     ;        VIDEO:    0     3;an error 42")) << out;
  // The file name shows that the macro's call site, not trace.cpp, reaches the logger.
  EXPECT_NE(std::string::npos, out.find("trace_test.cpp:")) << out;
}

TEST_F(TraceTest, SeverityFollowsTheLevel) {
  Trace::set_level_filter(0xffff);
  struct Case {
    TraceLevel level;
    const char* type;
  } cases[] = {
      {kTraceCritical, "  ERR["}, {kTraceWarning, " WARN["}, {kTraceInfo, " INFO["},
      {kTraceForParse, "  DBG["}, {kTraceStream, "  DBG["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string out = Capture([&] { WEBRTC_TRACE(c.level, kTraceVideo, -1, "sev"); });
    EXPECT_NE(std::string::npos, out.find(c.type)) << out;
  }
}

TEST_F(TraceTest, ParseFilterPassesForParseLines) {
  // This filter has the bit of kTraceForParse but not that of kTraceInfo, so just the first of the
  // two lines may appear.
  Trace::set_level_filter(0x4004);
  const std::string out = Capture([] {
    WEBRTC_TRACE(kTraceForParse, kTraceRtpRtcp, -1, "seq=%u", 7u);
    WEBRTC_TRACE(kTraceInfo, kTraceRtpRtcp, -1, "dropped");
  });
  EXPECT_NE(std::string::npos, out.find("  DBG[kzpc_rte ")) << out;
  EXPECT_NE(std::string::npos, out.find("FORPARSE  ;     RTP/RTCP:         -1;seq=7")) << out;
  EXPECT_EQ(std::string::npos, out.find("dropped"));
}

// Joins each counter into one string, so a single comparison checks all four arguments. It has no
// lock and is for counters recorded on one thread.
class RecordingCounters : public TraceCounterSink {
 public:
  void AddCounter(const char* category, const char* name, const char* arg_name, int64_t value) override {
    seen.push_back(std::string(category) + "/" + name + "/" + arg_name + "=" + std::to_string(value));
  }
  std::vector<std::string> seen;
};

TEST_F(TraceTest, CountersReachTheSinkWhateverTheFilter) {
  TRACE_COUNTER1("webrtc", "EncodedFrameSize", 10);  // no sink: nothing
  RecordingCounters sink;
  Trace::SetCounterSink(&sink);
  TRACE_COUNTER1("webrtc", "EncodedFrameSize", 1234);
  // The sink lives on this stack frame and must be removed before the test returns.
  Trace::SetCounterSink(nullptr);
  TRACE_COUNTER1("webrtc", "EncodedFrameSize", 5);
  EXPECT_EQ(std::vector<std::string>{"webrtc/EncodedFrameSize/value=1234"}, sink.seen);
}

TEST_F(TraceTest, FileAndCallbackAreRefused) {
  EXPECT_EQ(-1, Trace::SetTraceFile("/tmp/x.txt", false));
  EXPECT_EQ(-1, Trace::SetTraceCallback(nullptr));
}

}  // namespace
}  // namespace webrtc
