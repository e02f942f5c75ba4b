/*
 * Checks the fixed texts, a system text, the errno lookup and the cut to a small buffer.
 */
#include "common/threads/error_text.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace VKX {
namespace {

TEST(ErrorTextTest, OwnTextsSystemTextsAndErrno) {
  struct Case {
    int code;
    const char* expected;
  } cases[] = {
      {0, ""},
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {EMFILE, "Too many open files"},
      {ENOSPC, "No space left on device"},
      {EINVAL, "Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(ErrorText(c.code).c_str(), c.expected);
  }
  // Set directly before the call, since -1 makes the constructor read errno at that moment.
  errno = EACCES;
  EXPECT_STREQ(ErrorText(-1).c_str(), "Permission denied");
  // An unknown code gives whatever the system says, never an empty text.
  EXPECT_GT(strlen(ErrorText(123456).c_str()), 0u);
}

TEST(ErrorTextTest, SmallBufferIsCutAndTerminated) {
  char buf[8];
  // Eight bytes hold seven characters and the terminator, so the text ends after "No such".
  EXPECT_STREQ(vk_error_text(ENOENT, buf, sizeof(buf)), "No such");
}

}  // namespace
}  // namespace VKX
