#include "common/io/file_stream.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

File F(const std::string& path) { return File(String::fromUtf8_helper(path.c_str(), static_cast<ssize>(path.size()))); }

std::string StatusOf(const Result& status) {
  return status.wasOk() ? std::string("ok") : status.getErrorMessage().toUtf8().constData();
}

// With noFollow a stream opens neither through a symbolic link nor anything
// that is no regular file, and never waits to find that out: the open of a
// FIFO waited for its other end for ever. The status says why. Each open runs
// in a child, so that a wait fails the case instead of holding it.
TEST(FileStreamNoFollowTest, RefusesLinksAndWhatIsNoRegularFileAtOnce) {
  testing_temp::TempDir dir("vkx_file_stream_test_");
  ASSERT_TRUE(dir.ok());
  std::ofstream(dir.Join("target")) << "secret";
  ASSERT_EQ(0, symlink(dir.Join("target").c_str(), dir.Join("link").c_str()));
  ASSERT_EQ(0, mkfifo(dir.Join("fifo").c_str(), 0600));
  struct Case {
    const char* name;
    const char* input;
    const char* output;
  } cases[] = {
      {"link", "a symbolic link", "a symbolic link"},
      {"fifo", "not a regular file", "not a regular file"},
      {".", "not a regular file", "Is a directory"},
      {"target", "ok", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Join(c.name);
    EXPECT_EQ(c.input, testing_child::TextFromChild([&] { return StatusOf(FileInputStream(F(path), true).getStatus()); }));
    EXPECT_EQ(c.output, testing_child::TextFromChild([&] {
      return StatusOf(FileOutputStream(F(path), 0, true, true).getStatus());
    }));
  }
  EXPECT_EQ("secret", Read(dir.Join("target")));
}

// A new file gets the mode asked for, under the umask; an existing one keeps
// its own.
TEST(FileOutputStreamTest, CreatesWithTheModeGiven) {
  testing_temp::TempDir dir("vkx_file_stream_test_");
  ASSERT_TRUE(dir.ok());
  const mode_t old_mask = umask(022);
  { FileOutputStream out(F(dir.Join("private")), 0, true, true, 0600); }
  { FileOutputStream out(F(dir.Join("default")), 0); }
  std::ofstream(dir.Join("existing")) << "x";
  ASSERT_EQ(0, chmod(dir.Join("existing").c_str(), 0640));
  { FileOutputStream out(F(dir.Join("existing")), 0, true, true, 0600); }
  umask(old_mask);
  struct Case {
    const char* name;
    mode_t mode;
  } cases[] = {{"private", 0600}, {"default", 0644}, {"existing", 0640}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat st;
    ASSERT_EQ(0, stat(dir.Join(c.name).c_str(), &st));
    EXPECT_EQ(c.mode, st.st_mode & 0777);
  }
}

}  // namespace
}  // namespace VKX
