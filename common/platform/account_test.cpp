#include "common/platform/account.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "common/platform/shared_dir.h"
#include "testing/child_process/forked_child.h"
#include "testing/temp_dir/temp_dir.h"

namespace VKX {
namespace {

// A record past 4 KiB (a long comment field) is read whole: by user id, by
// name, and for the shared folder's fallback below the home folder; a fixed
// 4 KiB buffer gave no home folder for it. The record is put in place in a
// private mount namespace; skipped where none can be made.
TEST(AccountTest, LongRecordsAreReadWhole) {
  testing_temp::TempDir temp("account_test.");
  ASSERT_TRUE(temp.ok());
  const std::string home = temp.Join("home");
  const int status = testing_child::RunInPrivateMountNamespace([&] {
    const std::string passwd = testing_child::PasswdWithRecord(getuid(), "vkxlong", home, 6000);
    if (!testing_child::BindFileOver("/etc/passwd", passwd, temp.Join("passwd"))) return testing_child::kNoNamespace;
    std::string byId, byName;
    if (!vk_account_home(getuid(), &byId) || byId != home) return 1;
    if (!vk_account_home_by_name("vkxlong", &byName) || byName != home) return 2;
    unsetenv("HOME");
    unsetenv("XDG_STATE_HOME");
    unsetenv("BEAMORA_SHARED_DIR");
    if (vk_shared_dir() != home + "/.local/state/beamora") return 3;
    return 0;
  });
  if (status == testing_child::kNoNamespace) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(0, status) << "1: by user id; 2: by name; 3: the shared folder";
}

TEST(AccountTest, UnknownAccounts) {
  std::string home = "unchanged";
  EXPECT_FALSE(vk_account_home_by_name("vkx-no-such-account", &home));
  EXPECT_FALSE(vk_account_home(static_cast<uid_t>(4000000000u), &home));
  EXPECT_EQ("unchanged", home);
}

}  // namespace
}  // namespace VKX
