/*
 * Runs one pattern through the mapped names from compilation to release, checking UTF-16 support,
 * match offsets, the named group and the capture count.
 */
#include "common/tools/vkpcre16.h"

#include "gtest/gtest.h"

namespace {

// The mapped names reach the system library: compile, study with JIT and match.
TEST(VkPcre16Test, CompileStudyMatch) {
  int unicode = 0;
  EXPECT_EQ(vkpcre16_config(PCRE_CONFIG_UTF16, &unicode), 0);
  EXPECT_EQ(unicode, 1);
  const PCRE_UCHAR16 pattern[] = {'a', '(', '?', '<', 'n', '>', 'b', '+', ')', 0};
  const char* error = nullptr;
  int errorOffset = 0;
  int errorCode = 0;
  pcre16* re = vkpcre16_compile2(pattern, PCRE_UTF16, &errorCode, &error, &errorOffset, nullptr);
  ASSERT_NE(re, nullptr) << error;
  pcre16_extra* extra = vkpcre16_study(re, PCRE_STUDY_JIT_COMPILE, &error);
  pcre16_jit_stack* stack = vkpcre16_jit_stack_alloc(32 * 1024, 512 * 1024);
  // Studying may yield null without an error, and then there is nothing to attach the stack to.
  if (extra != nullptr) vkpcre16_assign_jit_stack(extra, nullptr, stack);
  const PCRE_UCHAR16 subject[] = {'x', 'a', 'b', 'b', 'y'};
  // PCRE uses two thirds for offset pairs and the rest as workspace: 9 ints hold 3 pairs.
  int ovector[9];
  // 2 means the whole match and one group were set; "abb" spans 1 up to, not including, 4.
  EXPECT_EQ(vkpcre16_exec(re, extra, subject, 5, 0, 0, ovector, 9), 2);
  EXPECT_EQ(ovector[0], 1);
  EXPECT_EQ(ovector[1], 4);
  const PCRE_UCHAR16 name[] = {'n', 0};
  EXPECT_EQ(vkpcre16_get_stringnumber(re, name), 1);
  int captures = -1;
  EXPECT_EQ(vkpcre16_fullinfo(re, extra, PCRE_INFO_CAPTURECOUNT, &captures), 0);
  EXPECT_EQ(captures, 1);
  vkpcre16_free_study(extra);
  vkpcre16_jit_stack_free(stack);
  vkpcre16_free(re);
}

}  // namespace
