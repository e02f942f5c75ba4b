/*
 * Installs a recording handler in place of the current one and checks what reports deliver to it:
 * type, context and text. The fixture saves handler and threshold before each test and puts them
 * back afterwards, since both are process-wide. The path without a handler ends in an abort and is
 * therefore run as a death test.
 */
#include "common/report/report.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace VKX {
namespace {

struct Seen {
  int type;
  std::string file;
  int line;
  std::string text;
};
// A handler is a bare function pointer with no user data, so Record reaches the running fixture's
// records through this.
std::vector<Seen>* seen = nullptr;

void Record(int type, const MessageLogContext& context, const char* text, size_t size) {
  // Copies text and file name, because the pointers are only good during the call. The explicit
  // size keeps zero bytes inside the text.
  seen->push_back({type, context.file ? context.file : "", context.line, std::string(text, size)});
}

class ReportTest : public testing::Test {
 protected:
  void SetUp() override {
    seen = &records_;
    previous_ = vk_set_report_handler(&Record);
    threshold_ = vk_report_threshold();
  }
  void TearDown() override {
    // The handler goes back first; Record would dereference a null pointer if it ran after seen is
    // cleared.
    vk_set_report_handler(previous_);
    vk_set_report_threshold(threshold_);
    seen = nullptr;
  }
  std::vector<Seen> records_;
  VkReportHandler previous_ = nullptr;
  int threshold_ = 1;
};

TEST_F(ReportTest, FormsReachTheHandlerWithTheirContext) {
  Report("a/b.cpp", 12, "void f()").warning("ByteArray::setNum: invalid base %d", 1);
  Report().error("%s|%5.2f|%x", "x", 2.5, 255);
  Report().info("in%s", "fo");
  ASSERT_EQ(records_.size(), 3u);
  EXPECT_EQ(records_[0].type, VkWarningMsg);
  EXPECT_EQ(records_[0].file, "a/b.cpp");
  EXPECT_EQ(records_[0].line, 12);
  EXPECT_EQ(records_[0].text, "ByteArray::setNum: invalid base 1");
  EXPECT_EQ(records_[1].type, VkErrorMsg);
  EXPECT_EQ(records_[1].text, "x| 2.50|ff");
  EXPECT_EQ(records_[2].text, "info");
}

TEST_F(ReportTest, ThresholdDropsLowerTypesAndIsClamped) {
  struct Case {
    int set;
    int effective;
  } cases[] = {{-3, 1}, {0, 0}, {3, 3}, {4, 4}, {9, 5}};
  // A negative value gives 1, not 0, while 0 itself is kept and enables verbose; 9 is cut to 5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    vk_set_report_threshold(c.set);
    EXPECT_EQ(vk_report_threshold(), c.effective);
  }
  vk_set_report_threshold(VkErrorMsg);
  Report().debug("dropped");
  Report().warning("dropped");
  Report().error("kept");
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].text, "kept");
}

TEST_F(ReportTest, LongTextIsNotCut) {
  const std::string longText(5000, 'x');
  Report().warning("<%s>", longText.c_str());
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].text, "<" + longText + ">");
}

TEST_F(ReportTest, InstallReturnsThePreviousHandler) {
  // Removing Record returns it, and the second call returns null because nothing was installed in
  // between.
  EXPECT_EQ(vk_set_report_handler(nullptr), &Record);
  EXPECT_EQ(vk_set_report_handler(&Record), nullptr);
}

TEST(ReportDeathTest, WithoutHandlerALineGoesToStandardErrorAndFatalEnds) {
  // In this style the child process runs the test binary afresh instead of continuing from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        vk_set_report_handler(nullptr);
        Report().warning("first %d", 1);
        VKX_REPORT(nullptr).fatal("ASSERT: \"%s\"", "x");
      },
      " WARN first 1\n FATL ASSERT: \"x\"\n");
}

}  // namespace
}  // namespace VKX
