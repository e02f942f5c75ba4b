#include "common/io/dynamic_library.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "testing/vkx/scratch_dir.h"

namespace VKX {
namespace {

bool MappedIntoThisProcess(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(path) != std::string::npos;
}

// Nothing in the system loads code: whatever the name, open fails and loads
// nothing (a loaded library would show in the process's mappings), and no
// function is found. TINY_LIBRARY_PATH is a real, loadable library.
TEST(DynamicLibraryTest, OpenLoadsNothing) {
  const char* const names[] = {TINY_LIBRARY_PATH, "libc.so.6", "", "/nonexistent/libvkx_missing.so"};
  DynamicLibrary lib;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(lib.open(S(name)));
    EXPECT_EQ(nullptr, lib.getFunction("vkx_tiny_answer"));
    EXPECT_EQ(nullptr, lib.getFunction("malloc"));
    EXPECT_EQ(nullptr, lib.getFunction(nullptr));
  }
  EXPECT_FALSE(lib.open(String()));
  lib.close();
  lib.close();  // twice is harmless
  EXPECT_EQ(nullptr, lib.getFunction("vkx_tiny_answer"));
  EXPECT_FALSE(MappedIntoThisProcess(TINY_LIBRARY_PATH));
}

}  // namespace
}  // namespace VKX
