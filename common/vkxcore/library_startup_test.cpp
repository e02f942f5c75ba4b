#include "common/vkxcore/library_startup.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "common/io/file.h"
#include "common/io/time.h"
#include "common/logging/message_logger.h"
#include "common/platform/cpu_features.h"
#include "common/report/report.h"
#include "common/text/string_conversion.h"
#include "common/text/text_converter.h"
#include "common/threads/thread_data.h"

namespace VKX {
namespace {

std::string Utf8(const String& s) {
  ByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// Independent reading of the local offset at 1971-01-01.
long long OffsetAt1971() {
  struct tm t;
  memset(&t, 0, sizeof(t));
  t.tm_year = 71;
  t.tm_mday = 1;
  t.tm_isdst = -1;
  const long long local = static_cast<long long>(mktime(&t));
  return 31536000LL - (local < 0 ? 0 : local);
}

// Armed only in a re-executed child: runs after the exit handlers (static
// destructors included, the thread-data key's last) and reports whether the
// main thread still finds its record, as any thread still running then must.
bool checkKeyAtExit = false;
ThreadData* recordBeforeExit = nullptr;

__attribute__((destructor)) void ReportThreadDataRecordAtExit() {
  if (!checkKeyAtExit) return;
  const ThreadData* now = ThreadData::current(false);
  fprintf(stderr, "thread-data record after exit: %s\n",
          now == recordBeforeExit ? "same" : (now == nullptr ? "none" : "other"));
  fflush(stderr);
  _exit(0);
}

TEST(LibraryStartupTest, ThreadDataKeyOutlivesProcessExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        recordBeforeExit = ThreadData::current(true);
        checkKeyAtExit = true;
        exit(0);
      },
      ::testing::ExitedWithCode(0), "thread-data record after exit: same");
}

TEST(LibraryStartupTest, ValuesAreInPlaceWhenMainRuns) {
  EXPECT_EQ(vk_library_started, 1);
  struct Case {
    const char* name;
    UnicodeChar value;
    char expected;
  } cases[] = {
      {"zero", __zero_ch_, '0'},           {"decimal", __decimal_ch_, '.'}, {"group", __group_ch_, ','},
      {"minus", __minus_ch_, '-'},         {"plus", __plus_ch_, '+'},       {"exponential", __exponential_ch_, 'e'},
      {"list", __list_ch_, ';'},           {"percent", __percent_ch_, '%'}, {"File::separator", File::separator, '/'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.unicode(), static_cast<unsigned short>(c.expected));
  }
  EXPECT_EQ(Utf8(File::separatorString), "/");
  EXPECT_EQ(File::separatorString.size(), 1);
  EXPECT_EQ(TimeHelpers::timeZoneAdjustment(), OffsetAt1971());
}

TEST(LibraryStartupTest, ProcessorCheckHasRun) {
  EXPECT_TRUE(vk_cpu_features & CpuFeaturesDetected);
  EXPECT_EQ(vk_cpu_features & 0x1c, 0x1c);
}

// Reports of the layers below the logger arrive at its installed handler.
std::string lastLogged;
void RecordLine(VkLoggingMessageType type, const MessageLogContext& context, const String& text) {
  lastLogged = Utf8(messageFormatString(type, context, text));
}

TEST(LibraryStartupTest, ReportsGoThroughTheLogger) {
  VkLogMessageHandler previous = installMessageHandler(&RecordLine);
  VKX_REPORT("report").warning("ByteArray::setNum: invalid base %d", 1);
  installMessageHandler(previous);
  EXPECT_NE(lastLogged.find(" WARN[report "), std::string::npos) << lastLogged;
  EXPECT_NE(lastLogged.find("] ByteArray::setNum: invalid base 1 [library_startup_test.cpp:"), std::string::npos)
      << lastLogged;
}

// Each zone runs in a fresh process (re-executed), so its start-up sees the
// zone in the environment. The child reports the adjustment and the text the
// logging line head uses (Time::toString) for an instant that takes the
// calendar path, which is the one built on the adjustment.
TEST(LibraryStartupTest, TimeZoneAdjustmentIsTakenAtStartUpAndUsedByTimeText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* tz;
    const char* expected;
  } cases[] = {
      {"UTC0", "adj=0 text=1970-01-01 00:00:00:000"},
      {"<+0530>-5:30", "adj=19800 text=1970-01-01 05:30:00:000"},
      {"<-03>3", "adj=-10800 text=1969-12-31 21:00:00:000"},
      // Daylight saving time is in force on 1 January in this zone.
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", "adj=39600 text=1970-01-01 11:00:00:000"},
  };
  const char* old = getenv("TZ");
  const std::string saved = old ? old : "";
  const long long atStartUp = TimeHelpers::timeZoneAdjustment();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    setenv("TZ", c.tz, 1);
    tzset();
    // A zone change after start-up does not move this process's figure.
    EXPECT_EQ(TimeHelpers::timeZoneAdjustment(), atStartUp);
    EXPECT_EXIT(
        {
          fprintf(stderr, "adj=%lld text=%s\n", TimeHelpers::timeZoneAdjustment(), Utf8(Time(0).toString()).c_str());
          fflush(stderr);
          _exit(vk_library_started == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), c.expected);
  }
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace VKX
