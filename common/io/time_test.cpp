#include "common/io/time.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "common/text/string_conversion.h"

namespace VKX {
namespace {

std::string Utf8(const String& s) {
  ByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// Switches TZ for one test and restores it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
    TimeHelpers::recomputeTimeZoneAdjustmentForTesting();
  }
  ~ScopedTimeZone() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    TimeHelpers::recomputeTimeZoneAdjustmentForTesting();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

// Expected texts computed with Python's datetime (zoneinfo for named zones).
TEST(TimeTest, ToStringMatchesReferenceCalendar) {
  struct Case {
    const char* tz;
    long long ms;
    const char* text;
  };
  const Case cases[] = {
      {"UTC0", -62135510400000LL, "0001-01-02 00:00:00:000"},
      {"UTC0", -62130454184877LL, "0001-03-01 12:30:15:123"},
      {"UTC0", -11670912000001LL, "1600-02-29 23:59:59:999"},
      {"UTC0", -999LL, "1969-12-31 23:59:59:001"},
      {"UTC0", 0LL, "1970-01-01 00:00:00:000"},
      {"UTC0", 2145916800000LL, "2038-01-01 00:00:00:000"},
      {"UTC0", 4107564428009LL, "2100-03-01 06:07:08:009"},
      {"UTC0", 253402214399999LL, "9999-12-30 23:59:59:999"},
      {"UTC0", 1440684189045LL, "2015-08-27 14:03:09:045"},
      {"<+08>-8", -62135510400000LL, "0001-01-02 08:00:00:000"},
      {"<+08>-8", -62130454184877LL, "0001-03-01 20:30:15:123"},
      {"<+08>-8", -11670912000001LL, "1600-03-01 07:59:59:999"},
      {"<+08>-8", -999LL, "1970-01-01 07:59:59:001"},
      {"<+08>-8", 0LL, "1970-01-01 08:00:00:000"},
      {"<+08>-8", 2145916800000LL, "2038-01-01 08:00:00:000"},
      {"<+08>-8", 4107564428009LL, "2100-03-01 14:07:08:009"},
      {"<+08>-8", 253402214399999LL, "9999-12-31 07:59:59:999"},
      {"<+08>-8", 1440684189045LL, "2015-08-27 22:03:09:045"},
      {"<-0530>5:30", -62135510400000LL, "0001-01-01 18:30:00:000"},
      {"<-0530>5:30", -62130454184877LL, "0001-03-01 07:00:15:123"},
      {"<-0530>5:30", -11670912000001LL, "1600-02-29 18:29:59:999"},
      {"<-0530>5:30", -999LL, "1969-12-31 18:29:59:001"},
      {"<-0530>5:30", 0LL, "1969-12-31 18:30:00:000"},
      {"<-0530>5:30", 2145916800000LL, "2037-12-31 18:30:00:000"},
      {"<-0530>5:30", 4107564428009LL, "2100-03-01 00:37:08:009"},
      {"<-0530>5:30", 253402214399999LL, "9999-12-30 18:29:59:999"},
      {"<-0530>5:30", 1440684189045LL, "2015-08-27 08:33:09:045"},
      {"Europe/Berlin", 489067200000LL, "1985-07-01 14:00:00:000"},
      {"Europe/Berlin", 1440684189045LL, "2015-08-27 16:03:09:045"},
      {"Europe/Berlin", 1705287845006LL, "2024-01-15 04:04:05:006"},
      {"Europe/Berlin", 2145913200000LL, "2038-01-01 00:00:00:000"},
      {"America/New_York", 489067200000LL, "1985-07-01 08:00:00:000"},
      {"America/New_York", 1440684189045LL, "2015-08-27 10:03:09:045"},
      {"America/New_York", 1705287845006LL, "2024-01-14 22:04:05:006"},
      {"America/New_York", 2145913200000LL, "2037-12-31 18:00:00:000"},
      {"Asia/Kolkata", 489067200000LL, "1985-07-01 17:30:00:000"},
      {"Asia/Kolkata", 1440684189045LL, "2015-08-27 19:33:09:045"},
      {"Asia/Kolkata", 1705287845006LL, "2024-01-15 08:34:05:006"},
      {"Asia/Kolkata", 2145913200000LL, "2038-01-01 04:30:00:000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.ms));
    ScopedTimeZone zone(c.tz);
    EXPECT_EQ(c.text, Utf8(Time(c.ms).toString(false)));
    if (std::string(c.tz) == "UTC0") {
      // The UTC constructor gives the instant back.
      const std::string t = c.text;
      const Time built(std::stoi(t.substr(0, 4)), std::stoi(t.substr(5, 2)) - 1, std::stoi(t.substr(8, 2)),
                       std::stoi(t.substr(11, 2)), std::stoi(t.substr(14, 2)), std::stoi(t.substr(17, 2)),
                       std::stoi(t.substr(20, 3)), false);
      EXPECT_EQ(c.ms, built.toMilliseconds());
    }
  }
}

TEST(TimeTest, FieldsAndNames) {
  ScopedTimeZone zone("<+08>-8");
  EXPECT_EQ("2015-08-27 14:03:09:045", Utf8(Time(2015, 7, 27, 14, 3, 9, 45, true).toString()));
  EXPECT_EQ(0, Time(1970, 0, 1, 0, 0, 0, 0, false).toMilliseconds());
  EXPECT_EQ(2145916800000LL, Time(2038, 0, 1, 0, 0, 0, 0, false).toMilliseconds());
  // Before one day after the epoch the calendar computation runs.
  EXPECT_EQ(1970, Time(0).getYear());
  EXPECT_EQ(8, Time(0).getHours());
  // Before the epoch seconds and milliseconds stay in range.
  EXPECT_EQ(59, Time(-1).getSeconds());
  EXPECT_EQ(999, Time(-1).getMilliseconds());
  EXPECT_EQ(12, Time(2020, 0, 1, 0, 30, 0, 0, true).getHoursInAmPmFormat());
  EXPECT_EQ(12, Time(2020, 0, 1, 12, 30, 0, 0, true).getHoursInAmPmFormat());
  EXPECT_EQ(1, Time(2020, 0, 1, 13, 30, 0, 0, true).getHoursInAmPmFormat());
  EXPECT_EQ("+08", Utf8(Time(0).getTimeZone()));
}

// Numbers wrap round the year and the week, negative ones too.
TEST(TimeTest, MonthAndWeekdayNamesOfAnyNumber) {
  const struct {
    int number;
    const char* month;
    const char* monthLong;
    const char* weekday;
    const char* weekdayLong;
  } cases[] = {
      {13, "Feb", "February", "Sat", "Saturday"},  {7, "Aug", "August", "Sun", "Sunday"},
      {-1, "Dec", "December", "Sat", "Saturday"},  {-12, "Jan", "January", "Tue", "Tuesday"},
      {INT_MIN, "May", "May", "Fri", "Friday"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(c.month, Utf8(Time::getMonthName(c.number, true)));
    EXPECT_EQ(c.monthLong, Utf8(Time::getMonthName(c.number, false)));
    EXPECT_EQ(c.weekday, Utf8(Time::getWeekdayName(c.number, true)));
    EXPECT_EQ(c.weekdayLong, Utf8(Time::getWeekdayName(c.number, false)));
  }
}

TEST(TimeTest, FormattedIsBoundedForEmptyExpansions) {
  ScopedTimeZone zone("UTC0");
  EXPECT_EQ("2015", Utf8(Time(2015, 7, 27, 14, 3, 9, 45, true).formatted(String::fromLatin1_helper("%Y"))));
  EXPECT_EQ("", Utf8(Time(0).formatted(String())));
}

// The ends of the 64-bit range and of the int fields: the text and the
// constructor's sums are computed without signed overflow (the sanitizer
// tree ends the test at one). Expected texts from an independent proleptic
// Gregorian computation; an instant beyond the range is its nearest end.
TEST(TimeTest, ExtremesDoNotOverflow) {
  ScopedTimeZone zone("UTC0");
  EXPECT_EQ("-292275055-05-16 16:47:04:192", Utf8(Time(LLONG_MIN).toString()));
  EXPECT_EQ("-292275055-05-16 16:47:04:193", Utf8(Time(LLONG_MIN + 1).toString()));
  EXPECT_EQ("292278994-08-17 07:12:55:807", Utf8(Time(LLONG_MAX).toString()));
  EXPECT_EQ(192, Time(LLONG_MIN).getMilliseconds());
  EXPECT_EQ(4, Time(LLONG_MIN).getSeconds());

  const struct {
    int year, month, day, hours, minutes, seconds, milliseconds;
    long long ms;
  } cases[] = {
      {292278994, 7, 17, 7, 12, 55, 807, LLONG_MAX},  // the last instant itself
      {292278994, 7, 17, 7, 12, 55, 808, LLONG_MAX},  // one past it
      {INT_MAX, 0, 1, 0, 0, 0, 0, LLONG_MAX},
      {INT_MIN, 0, 1, 0, 0, 0, 0, LLONG_MIN},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, LLONG_MAX},
      {INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, LLONG_MIN},
      // Within the range the fields add up as they are.
      {1970, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, 5840741057619150647LL},
      {1970, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, -5840741060474011648LL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + " " + std::to_string(c.month) + " " + std::to_string(c.milliseconds));
    for (const bool local : {false, true}) {
      EXPECT_EQ(c.ms, Time(c.year, c.month, c.day, c.hours, c.minutes, c.seconds, c.milliseconds, local).toMilliseconds());
    }
  }
  // The system converter's range with every field at its end: whatever
  // mktime makes of it, never a negative instant.
  EXPECT_GE(Time(2015, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, true).toMilliseconds(), 0);
  EXPECT_GE(Time(2015, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, true).toMilliseconds(), 0);
}

// Seconds to microsecond ticks truncates toward zero and clamps what the
// 64-bit range cannot hold (NaN is 0); the sanitizer tree ends the test at
// a conversion out of range.
TEST(TimeTest, SecondsToTicksClampsToTheRange) {
  // Its product with 1,000,000 is exactly 2^63, one past the largest tick.
  const double limit = 9223372036854.775808;
  ASSERT_EQ(std::ldexp(1.0, 63), limit * 1000000.0);
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    double seconds;
    long long ticks;
  } cases[] = {
      {"NaN", std::numeric_limits<double>::quiet_NaN(), 0},
      {"+inf", inf, LLONG_MAX},
      {"-inf", -inf, LLONG_MIN},
      {"+1e19", 1e19, LLONG_MAX},
      {"-1e19", -1e19, LLONG_MIN},
      {"+1e13", 1e13, LLONG_MAX},
      {"-1e13", -1e13, LLONG_MIN},
      {"2^63 ticks", limit, LLONG_MAX},
      {"-2^63 ticks", -limit, LLONG_MIN},
      {"largest below 2^63", std::nextafter(limit, 0.0), 9223372036854773760LL},
      {"smallest above -2^63", std::nextafter(-limit, 0.0), -9223372036854773760LL},
      {"beyond 2^63", std::nextafter(limit, inf), LLONG_MAX},
      {"beyond -2^63", std::nextafter(-limit, -inf), LLONG_MIN},
      {"zero", 0.0, 0},
      {"one and a half", 1.5, 1500000},
      {"truncated toward zero", -2.5e-6, -2},
      {"below one tick", 0.9e-6, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.ticks, Time::secondsToHighResolutionTicks(c.seconds));
  }
}

TEST(ElapsedTimerTest, ValidityAndExpiry) {
  ElapsedTimer t;
  EXPECT_FALSE(t.isValid());
  t.start();
  EXPECT_TRUE(t.isValid());
  EXPECT_FALSE(t.hasExpired(-1));
  EXPECT_GE(t.nsecsElapsed(), 0);
  t.invalidate();
  EXPECT_FALSE(t.isValid());
}

// A timer never started, or invalidated, counts as started now; comparing it
// with a running one gives the exact (huge) distance, without overflow.
TEST(ElapsedTimerTest, AnInvalidTimerCountsAsStartedNow) {
  ElapsedTimer running;
  running.start();
  ElapsedTimer invalidated;
  invalidated.start();
  invalidated.invalidate();
  for (ElapsedTimer t : {ElapsedTimer(), invalidated}) {
    EXPECT_EQ(0, t.elapsed());
    EXPECT_EQ(0, t.nsecsElapsed());
    EXPECT_FALSE(t.hasExpired(0));
    EXPECT_FALSE(t.hasExpired(-1));
    EXPECT_GT(t.msecsTo(running), 9223372036854LL);
    EXPECT_EQ(-t.msecsTo(running), running.msecsTo(t));
    EXPECT_EQ(t.msecsTo(running) / 1000, t.secsTo(running));
    EXPECT_EQ(0, t.restart());
    EXPECT_TRUE(t.isValid());
  }
}

}  // namespace
}  // namespace VKX
