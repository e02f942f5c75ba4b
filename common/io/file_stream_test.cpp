#include "common/io/file_stream.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "common/text/string_conversion.h"
#include "testing/child_process/forked_child.h"
#include "testing/temp_dir/temp_dir.h"

namespace VKX {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What body returns, computed in a forked child whose files may grow to at
// most `limit` bytes (a longer write fails with EFBIG instead of a signal).
std::string UnderFileSizeLimit(rlim_t limit, const std::function<std::string()>& body) {
  return testing_child::TextFromChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit r;
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = limit;
    return setrlimit(RLIMIT_FSIZE, &r) == 0 ? body() : std::string("no limit");
  });
}

// A write cut short by the file-size limit lands part of its bytes and then
// fails. The position must count the bytes that landed, so that it names
// where the next byte goes: it stayed where the write began (or ran ahead by
// the buffered bytes a failed flush dropped), and a setPosition back to the
// start then seeked nowhere, the next bytes landing after the file's end.
TEST(FileOutputStreamTest, PositionCountsTheBytesThatLandedBeforeAFailure) {
  testing_temp::TempDir dir("vkx_file_stream_test_");
  ASSERT_TRUE(dir.ok());
  struct Case {
    const char* name;
    size_t bufferSize;
    const char* first;   // buffered (when it fits) before the write that fails
    const char* second;  // the write that fails
  };
  const Case cases[] = {
      {"unbuffered", 0, "", "abcdefghijklmnopqrst"},
      {"buffered, written through", 8, "abcdef", "ghijklmnopqrst"},
      {"buffered, dropped by the flush", 16, "abcdefghijklmno", "p"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Join("f" + std::to_string(n++));
    const std::string got = UnderFileSizeLimit(10, [&] {
      FileOutputStream out(File(String::fromUtf8_helper(path.c_str(), static_cast<ssize>(path.size()))),
                           c.bufferSize);
      if (!out.isOpen()) return std::string("not open");
      const bool first = out.write(c.first, strlen(c.first));
      const bool second = out.write(c.second, strlen(c.second));
      std::string r = "first " + std::to_string(first) + ", second " + std::to_string(second) + ", position " +
                      std::to_string(out.getPosition());
      r += ", back " + std::to_string(out.setPosition(0));
      const bool xy = out.write("XY", 2);
      r += ", XY " + std::to_string(xy) + " at " + std::to_string(out.getPosition());
      return r;
    });
    EXPECT_EQ("first 1, second 0, position 10, back 1, XY 1 at 2", got);
    EXPECT_EQ("XYcdefghij", Read(path));
  }
}

}  // namespace
}  // namespace VKX
