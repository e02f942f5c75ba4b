/*
 * Checks the logging front end at two levels. The fixture tests install a handler that stores
 * messages in a vector, so threshold, line layout, stream forms and errno texts are compared
 * without output. The other tests call helpers directly, or let the library's own handler write
 * and capture standard error. Threshold and handler are process-wide, so a test that changes one
 * puts it back, and later tests count on starting at threshold 1 with the default handler.
 */
#include "common/logging/message_logger.h"

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "common/logging/debug.h"
#include "common/text/string_conversion.h"

namespace VKX {
namespace {

// Copies by size, not up to a terminator, so a zero byte inside the text survives; the "a%cb" case
// below depends on that.
std::string Utf8(const String& s) {
  ByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// One message as the handler received it: line is the complete formatted line with its line feed,
// text the bare message.
struct Seen {
  VkLoggingMessageType type;
  std::string line;
  std::string text;
};
// A handler is a plain function pointer and carries no state, so the running fixture lends its
// vector through this pointer. It is null outside SetUp and TearDown.
std::vector<Seen>* g_seen = nullptr;

// Appends without a lock or a null check: tests that use it must log from one thread, and only
// while the fixture is set up.
void Collect(VkLoggingMessageType type, const MessageLogContext& context, const String& text) {
  g_seen->push_back({type, Utf8(messageFormatString(type, context, text)), Utf8(text)});
}

// Installs a collecting handler and restores the previous one.
class CollectingHandler : public testing::Test {
 protected:
  // The vector is published before the handler goes in, because Collect dereferences g_seen at the
  // first message.
  void SetUp() override {
    g_seen = &seen_;
    previous_ = installMessageHandler(&Collect);
  }
  // Undoes SetUp in reverse: the handler leaves before the pointer is cleared. Resetting the
  // threshold here also covers tests that end with another value or stop early at a failed ASSERT.
  void TearDown() override {
    installMessageHandler(previous_);
    MessageLogger::setMaxEnabled(1);
    g_seen = nullptr;
  }
  std::vector<Seen> seen_;
  VkLogMessageHandler previous_ = nullptr;
};

TEST(MessageLoggerTest, ThresholdIsClamped) {
  EXPECT_FALSE(MessageLogger::isEnabled(VkVerboseMsg));
  EXPECT_TRUE(MessageLogger::isEnabled(VkDebugMsg));
  // A negative value becomes 1, not 0, so debug passes and verbose stays off.
  MessageLogger::setMaxEnabled(-3);
  EXPECT_TRUE(MessageLogger::isEnabled(VkDebugMsg));
  EXPECT_FALSE(MessageLogger::isEnabled(VkVerboseMsg));
  // Six is cut to 5, which drops error (4) but still lets critical through.
  MessageLogger::setMaxEnabled(6);
  EXPECT_FALSE(MessageLogger::isEnabled(VkErrorMsg));
  EXPECT_TRUE(MessageLogger::isEnabled(VkCriticalMsg));
  MessageLogger::setMaxEnabled(1);
}

TEST(MessageLoggerTest, ErrorStrings) {
  EXPECT_TRUE(vk_error_string(0).isNull());
  EXPECT_EQ(Utf8(vk_error_string(ENOENT)), "No such file or directory");
  EXPECT_EQ(Utf8(vk_error_string(EMFILE)), "Too many open files");
  EXPECT_EQ(Utf8(vk_error_string(EINVAL)), "Invalid argument");
  // Set directly before the call, since code -1 reads the current errno and another library call
  // in between could change it.
  errno = ENOSPC;
  EXPECT_EQ(Utf8(vk_error_string(-1)), "No space left on device");
}

TEST(MessageLoggerTest, LabelsAreFiveCharacters) {
  // The range goes past the known types at both ends; -1 and 7 must still give five characters, so
  // that the columns after the label stay aligned.
  for (int type = -1; type <= 7; ++type) {
    SCOPED_TRACE(type);
    EXPECT_EQ(5u, std::string(getLoggingMsgTypename(type)).size());
  }
  EXPECT_STREQ(" UNKN", getLoggingMsgTypename(7));
  EXPECT_STREQ(" UNKN", getLoggingMsgTypename(-1));
  EXPECT_STREQ("  ERR", getLoggingMsgTypename(VkErrorMsg));
}

TEST_F(CollectingHandler, LineBytesForEveryType) {
  struct Case {
    // The parameter list in this pointer type picks the printf overload; the same names also have
    // a stream form without arguments.
    void (MessageLogger::*form)(const char*, ...) const;
    VkLoggingMessageType type;
    const char* label;
  };
  const Case cases[] = {
      {&MessageLogger::debug, VkDebugMsg, "  DBG"},
      {&MessageLogger::info, VkInfoMsg, " INFO"},
      {&MessageLogger::warning, VkWarningMsg, " WARN"},
      {&MessageLogger::error, VkErrorMsg, "  ERR"},
  };
  // Matches 10 + 1 + 8 + 1 + 3 = 23 characters, with a colon before the milliseconds. PrintfLine
  // and ReportLine cut off the same 23.
  const std::string time = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3}";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Restarts the indexes at 0 for each type, so the checks below can use fixed positions.
    seen_.clear();
    // The line shows only the last path component and the bare function name: conn.cc and
    // Conn::open.
    const MessageLogger withAll("../../src/net/conn.cc", 42, "int Conn::open(const char *, int)", "net");
    (withAll.*c.form)("opened %d", 7);
    // Without a file the whole place suffix is left out, and a null category leaves nothing
    // between "[" and the space before the process id.
    const MessageLogger bare(nullptr, 0, nullptr, nullptr);
    (bare.*c.form)("bare");
    // A null format counts as an empty text, hence the two spaces between "]" and "[" in the
    // expected line; a null function prints as Unknown.
    const MessageLogger noFunction("x/y.cc", 3, nullptr, "c");
    (noFunction.*c.form)(nullptr);
    ASSERT_EQ(3u, seen_.size());
    EXPECT_EQ(c.type, seen_[0].type);
    EXPECT_TRUE(std::regex_match(seen_[0].line, std::regex("^" + time + c.label +
                                                           "\\[net \\d+:0x[0-9a-f]+\\] opened 7 "
                                                           "\\[conn.cc:42:Conn::open\\]\n")))
        << seen_[0].line;
    EXPECT_TRUE(std::regex_match(seen_[1].line, std::regex("^" + time + c.label + "\\[ \\d+:0x[0-9a-f]+\\] bare\n")))
        << seen_[1].line;
    EXPECT_TRUE(std::regex_match(seen_[2].line,
                                 std::regex("^" + time + c.label + "\\[c \\d+:0x[0-9a-f]+\\]  \\[y.cc:3:Unknown\\]\n")))
        << seen_[2].line;
  }
}

TEST_F(CollectingHandler, ThresholdDropsBeforeFormatting) {
  VKX_LOGGER("t").verbose("never %s", "shown");
  MessageLogger::setMaxEnabled(4);
  VKX_LOGGER("t").warning("dropped");
  VKX_LOGGER("t").error("kept");
  EXPECT_EQ(1u, seen_.size());
  // Zero is expected to let verbose through, unlike a negative value, which gives 1.
  MessageLogger::setMaxEnabled(0);
  VKX_LOGGER("t").verbose("now %s", "shown");
  ASSERT_EQ(2u, seen_.size());
  EXPECT_EQ("now shown", seen_[1].text);
}

TEST_F(CollectingHandler, StreamFormsReachMessageOutput) {
  // The temporary Debug ends with this statement, which hands the message on. Automatic spacing
  // follows each item, so the text is "a 5 " with a trailing space.
  VKX_LOGGER("rte").info() << "a" << 5;
  {
    // Both copies write into one message. It is handed on once, when the block ends and the last
    // of them is destroyed, as "a5b" because spacing is off.
    Debug d = VKX_LOGGER("rte").warning();
    d.spacingOff();
    d << "a" << 5;
    Debug copy = d;
    copy << "b";
    EXPECT_TRUE(seen_.size() == 1u);  // not yet: copies are alive
  }
  {
    // The discard comes before the last copy ends, so nothing reaches the handler, although error
    // is above the threshold.
    Debug dropped = VKX_LOGGER("rte").error();
    dropped << "x";
    dropped.discard();
  }
  VKX_LOGGER("rte").verbose() << "below threshold";
  ASSERT_EQ(2u, seen_.size());
  EXPECT_EQ("a 5 ", seen_[0].text);
  EXPECT_EQ(VkInfoMsg, seen_[0].type);
  EXPECT_EQ("a5b", seen_[1].text);
  EXPECT_EQ(VkWarningMsg, seen_[1].type);
}

TEST_F(CollectingHandler, ErrnoWarningAndJdebug) {
  errno = ENOENT;
  errnoWarning("open %s", "f");
  // The overload with a code uses that code, so the text is that of EACCES whatever errno holds.
  errnoWarning(EACCES, "write");
  jdebug_vkx("plain %d", 1);
  ASSERT_EQ(3u, seen_.size());
  EXPECT_EQ(VkErrorMsg, seen_[0].type);
  EXPECT_EQ("open f (No such file or directory)", seen_[0].text);
  EXPECT_EQ("write (Permission denied)", seen_[1].text);
  // The bracket with the ids follows the label without a space, so " [" could only come from the
  // place suffix.
  EXPECT_EQ(std::string::npos, seen_[0].line.find(" ["));  // no file
  EXPECT_EQ(VkDebugMsg, seen_[2].type);
  // The place named is jdebug_vkx itself, not its caller.
  EXPECT_NE(std::string::npos, seen_[2].line.find(":jdebug_vkx]\n")) << seen_[2].line;
}

TEST(MessageLoggerTest, InstallReturnsDefaultFirst) {
  VkLogMessageHandler first = installMessageHandler(nullptr);
  EXPECT_EQ(&defaultMessageHandler, first);
  // Null was installed just before, yet the default is reported as the previous handler; this call
  // also leaves the default installed for later tests.
  EXPECT_EQ(&defaultMessageHandler, installMessageHandler(first));
}

TEST(MessageLoggerTest, DefaultHandlerWritesOneLineToStderr) {
  testing::internal::CaptureStderr();
  MessageLogger("../../src/net/conn.cc", 42, "Conn::open", "net").info("opened %d", 7);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_search(out, std::regex(" INFO\\[net \\d+:0x[0-9a-f]+\\] opened 7 \\[conn.cc:42:Conn::open\\]\n$")))
      << out;
}

// The library's handlers take ASCII texts as they come and other texts
// through a String: either way the line is the one the text gives as a
// String (String::vsprintf for the printf forms, the UTF-8 decoder for
// reports), byte for byte. The expected line is laid out here, after the
// time, from the pieces.
struct WrittenAndExpected {
  std::string written;
  std::string expected;
};

// Builds the expected line from the label on. The process and thread ids are taken here, which
// works because the handler runs on the thread that logs.
std::string ExpectedAfterTime(const char* label, int line, const String& text) {
  char ids[64];
  snprintf(ids, sizeof(ids), "[cat %d:0x%llx] ", static_cast<int>(getpid()),
           static_cast<unsigned long long>(pthread_self()));
  return std::string(label) + ids + Utf8(text) + " [paths.cc:" + std::to_string(line) + ":paths]\n";
}

WrittenAndExpected PrintfLine(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  // debug_x uses up args, so formatting the same arguments again for the expected text needs its
  // own copy, made before that call.
  va_copy(again, args);
  const MessageLogger logger("../../src/x/paths.cc", 7, "void paths(int)", "cat");
  testing::internal::CaptureStderr();
  logger.debug_x(fmt, args);
  const std::string written = testing::internal::GetCapturedStderr();
  String text;
  if (fmt != nullptr) text.vsprintf(fmt, again);
  va_end(again);
  va_end(args);
  // Drops the 23 characters of time, which cannot be predicted. Shorter output is kept whole, so
  // that the comparison fails and shows it instead of substr throwing.
  return {written.size() > 23 ? written.substr(23) : written, ExpectedAfterTime("  DBG", 7, text)};
}

// The logger reads text up to its terminator while the decoder takes its size, so text must not
// contain a zero byte.
WrittenAndExpected ReportLine(const std::string& text) {
  const MessageLogger logger("../../src/x/paths.cc", 8, "void paths(int)", "cat");
  testing::internal::CaptureStderr();
  privt::vk_log_write(VkWarningMsg, logger.context(), text.c_str());
  const std::string written = testing::internal::GetCapturedStderr();
  const String decoded = String::fromUtf8_helper(text.data(), static_cast<ssize>(text.size()));
  return {written.size() > 23 ? written.substr(23) : written, ExpectedAfterTime(" WARN", 8, decoded)};
}

TEST(MessageLoggerTest, LibraryHandlersWriteTheLineTheTextGivesWhateverPathItTakes) {
  const VkLogMessageHandler previous = installMessageHandler(&defaultMessageHandler);
  const std::string longText(3000, 'l');  // beyond the stack buffers of text and line
  struct Case {
    const char* name;
    std::string text;
  };
  // The byte order mark literals are split because a hex escape takes in every hex digit after it:
  // the "a" of "after" would become part of \xbf.
  const Case kTexts[] = {
      {"ascii", "plain text 42"},
      {"utf-8", "gr\xc3\xbc\xc3\x9f \xe4\xb8\xad \xf0\x9f\x98\x80"},
      {"invalid utf-8", "bad \xff\xc3 end"},
      {"leading byte order mark", "\xef\xbb\xbf" "after the mark"},
      {"mark after an invalid byte", "\xc3\xef\xbb\xbf" "x"},
      {"long", longText},
      {"long utf-8", longText + "\xc3\xa4"},
      {"empty", ""},
  };
  for (const Case& c : kTexts) {
    SCOPED_TRACE(c.name);
    // Each text goes in both as a printf argument and as a finished report. Passing it through
    // "%s" keeps it from being read as a format.
    for (const WrittenAndExpected& line : {PrintfLine("%s", c.text.c_str()), ReportLine(c.text)}) {
      EXPECT_EQ(line.expected, line.written);
    }
  }
  // The explicit length 3 is needed, since construction from the literal alone would stop at the
  // zero byte.
  const std::string zero("a\0b", 3);
  const WrittenAndExpected kForms[] = {
      PrintfLine("%s(%d) %5.2x|%-4c|%p", "heartbeat", -7, 255u, 'z', static_cast<void*>(nullptr)),
      PrintfLine("a%cb", 0),
      PrintfLine("%.2f %g", 1.5, 0.25),  // the C library's formatter
      PrintfLine(nullptr),
  };
  for (const WrittenAndExpected& line : kForms) EXPECT_EQ(line.expected, line.written);
  // Equality alone would also hold if both sides lost the text from the zero byte on; this shows
  // that the byte was written.
  EXPECT_NE(std::string::npos, kForms[1].written.find(zero));
  installMessageHandler(previous);
}

TEST(CleanupFuncinfoTest, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A closing "]" takes its group with it only if the "[" stands after position 0: "a[]" gives
  // "a", but "[]" comes back unchanged.
  const Case cases[] = {
      {"int P2PDsClientSession::init()", "P2PDsClientSession::init"},
      {"void **VKX::ThreadStorageData::get() const", "VKX::ThreadStorageData::get"},
      {"virtual VKX::Vector<uint16_t> webrtc::AudioCodingModuleImpl::GetNackList(int) const",
       "webrtc::AudioCodingModuleImpl::GetNackList"},
      {"virtual void webrtc::VieRemb::OnReceiveBitrateChanged(const std::vector<unsigned int> &, unsigned int)",
       "webrtc::VieRemb::OnReceiveBitrateChanged"},
      {"void ns::Box<ns::Pair<int, long> >::put(int)", "ns::Box::put"},
      {"bool Functor::operator()(int) const", "Functor::operator()"},
      {"bool Key::operator==(const Key &) const", "Key::operator=="},
      {"bool Key::operator<(const Key &) const", "Key::operator<"},
      {"void (* getHandler(int))(int)", "getHandler"},
      {"static void T::f() [with X = int]", "T::f"},
      {"no parentheses here", "no parentheses here"},
      {"", ""},
      {"]", "]"},
      {"[]", "[]"},
      {"a[]", "a"},
      {"x[a]b]", "x"},  // no "[" opens the last group: the first one from position 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.out, Utf8(cleanupFuncinfo(c.in)));
  }
}

// __PRETTY_FUNCTION__ as GCC 12 and Clang 14 spell it: template tails that
// hold brackets of their own, array parameters and bracket operators before
// the tail, operators and lambdas.
TEST(CleanupFuncinfoTest, CompilerSignatures) {
  struct Case {
    const char* compiler;
    const char* in;
    const char* out;
  };
  // Only the tail may go: "operator[](int) [with T = int]" keeps its own brackets, and "int [2]]"
  // must not end the search at the inner "[". Spaces inside a name are lost, as in operatorbool,
  // and a gcc lambda is cut at its parameter list.
  const Case cases[] = {
      {"gcc", "void h(F, T&) [with F = void (*)(int); T = int [2]]", "h"},
      {"clang", "void h(F, T &) [F = void (*)(int), T = int[2]]", "h"},
      {"gcc", "void ns::Box<T>::put(int) [with T = int]", "ns::Box::put"},
      {"clang", "void ns::Box<int>::put(int) [T = int]", "ns::Box::put"},
      {"gcc", "static U ns::Box<T>::convert(const U (&)[3]) [with U = int; T = int]", "ns::Box::convert"},
      {"clang", "static U ns::Box<int>::convert(const U (&)[3]) [T = int, U = int]", "ns::Box::convert"},
      {"gcc", "T& ns::Box<T>::operator[](int) [with T = int]", "ns::Box::operator[]"},
      {"clang", "T &ns::Box<int>::operator[](int) [T = int]", "ns::Box::operator[]"},
      {"both", "int ns::Key::operator[](unsigned int) const", "ns::Key::operator[]"},
      {"gcc", "bool ns::Box<T>::operator<(const ns::Box<T>&) const [with T = int]", "ns::Box::operator<"},
      {"clang", "bool ns::Box<int>::operator<(const Box<T> &) const [T = int]", "ns::Box::operator<"},
      {"gcc", "bool ns::Key::operator==(const ns::Key&) const", "ns::Key::operator=="},
      {"gcc", "ns::Key::operator bool() const", "ns::Key::operatorbool"},
      {"both", "void arr(int (&)[4])", "arr"},
      {"gcc", "main()::<lambda(int)>", "main()::<lambda"},
      {"gcc", "main()::<lambda(auto:1)> [with auto:1 = int]", "main()::<lambda"},
      {"clang", "auto main()::(anonymous class)::operator()(int) const", "main()::(anonymous class)::operator()"},
      {"clang", "auto main()::(anonymous class)::operator()(auto) const [x:auto = int]",
       "main()::(anonymous class)::operator()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.compiler) + ": " + c.in);
    EXPECT_EQ(c.out, Utf8(cleanupFuncinfo(c.in)));
  }
}

TEST(MessageLoggerDeathTest, CriticalAndFatalAbortAfterTheLine) {
  // The statement runs in a child process, so its abort does not end the test run. The pattern is
  // matched against the child's standard error, which proves that the line was written before the
  // process ended.
  EXPECT_DEATH(MessageLogger("f.cc", 1, "f", nullptr).fatal("gone %s", "now"), "FATL.*gone now");
  MessageLogger::setMaxEnabled(6);
  EXPECT_DEATH(MessageLogger("f.cc", 1, "f", nullptr).critical("still %d", 5), "CRIT.*still 5");
  MessageLogger::setMaxEnabled(1);
  // Here the process ends when the temporary Debug is destroyed, after the text has been streamed
  // in, not inside critical().
  EXPECT_DEATH({ VKX_LOGGER("c").critical() << "streamed"; }, "CRIT.*streamed");
  // Type 7 has no label of its own but is not below 5, so it ends the process as well.
  EXPECT_DEATH(messageOutput(static_cast<VkLoggingMessageType>(7), MessageLogContext(),
                             String::fromLatin1_helper("seven")),
               "UNKN.*seven");
}

}  // namespace
}  // namespace VKX
