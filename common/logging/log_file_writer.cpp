#include "common/logging/log_file_writer.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/platform/shared_dir.h"
#include "common/report/report.h"
#include "common/text/string_conversion.h"
#include "common/threads/global_static.h"

namespace VKX {

VK_GLOBAL_STATIC(TraceApender, vktraceApender)

TraceApender* logWriter() { return vktraceApender(); }

namespace {

class Locker {
 public:
  explicit Locker(Mutex* m) : m_(m) { m_->lock(); }
  ~Locker() { m_->unlock(); }

 private:
  Mutex* m_;
};

// Removes a name without following it (a link is removed, not its target).
bool UnlinkName(const File& f) {
  ByteArray p = f.getFullPathNameUtf8();
  return unlink(p.constData()) == 0 || errno == ENOENT;
}

bool ExistsNoFollow(const File& f) {
  FileInputStream in(f, true);
  return in.isOpen();
}

// Copies a regular file to target; neither side follows symbolic links. A
// partial target is removed.
bool CopyRegularFile(const File& from, const File& to) {
  FileInputStream in(from, true);
  if (!in.isOpen()) return false;
  if (!UnlinkName(to)) return false;
  bool ok;
  long long copied;
  const long long size = in.getTotalLength();
  {
    FileOutputStream out(to, 65536, true);
    if (!out.isOpen()) return false;
    copied = out.writeFromInputStream(in, -1);
    out.flush();
    ok = out.getStatus().wasOk() && in.getStatus().wasOk() && copied == size;
  }
  if (!ok) UnlinkName(to);
  return ok;
}

}  // namespace

TraceApender::~TraceApender() {
  Locker lock(&mutex_);
  delete stream_;
  stream_ = nullptr;
}

bool TraceApender::open(const char* path, long long maxSize, bool echoToStderr) {
  const std::string mapped = vk_map_shared_path(path ? path : "");
  const File requested = File::fromUtf8(mapped.c_str());
  Locker lock(&mutex_);
  if (stream_ != nullptr) return file_ == requested;
  file_ = requested;
  maxSize_ = maxSize;
  echoToStderr_ = echoToStderr;
  if (mapped.empty()) return false;
  std::unique_ptr<FileOutputStream> out(new FileOutputStream(file_, 0, true, true));
  if (!out->isOpen()) return false;
  stream_ = out.release();
  return true;
}

bool TraceApender::hasStream() {
  Locker lock(&mutex_);
  return stream_ != nullptr;
}

File TraceApender::fileForTesting() {
  Locker lock(&mutex_);
  return file_;
}

File TraceApender::backup(int n) const {
  String name = file_.getFileNameWithoutExtension();
  name.append(String::number(n));
  name.append(file_.getFileExtension());
  return file_.getSiblingFile(name);
}

void TraceApender::print(const String& head, const String& rest) {
  String line = head;
  line.append(rest);
  const ByteArray bytes = line.toUtf8();
  printUtf8(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void TraceApender::printUtf8(const char* line, size_t size) {
  if (echoToStderr_.load(std::memory_order_relaxed)) vk_write_stderr(line, size);
  Locker lock(&mutex_);
  if (stream_ == nullptr || !stream_->write(line, size)) return;
  if (static_cast<unsigned long long>(stream_->getPosition()) <= static_cast<unsigned long long>(maxSize_)) return;
  rotateLocked();
}

bool TraceApender::rotateLocked() {
  for (int n = 5; n >= 2; --n) {
    if (ExistsNoFollow(backup(n - 1))) CopyRegularFile(backup(n - 1), backup(n));
  }
  // The log is restarted only once its lines are safe in backup 1; until
  // then it keeps growing and the next line tries again.
  if (!CopyRegularFile(file_, backup(1))) return false;
  delete stream_;
  stream_ = nullptr;
  const bool deleted = UnlinkName(file_);
  if (!deleted && !deleteFailureReported_) {
    fwrite("delete log failed!\n", 1, 19, stderr);
    deleteFailureReported_ = true;
  }
  std::unique_ptr<FileOutputStream> out(new FileOutputStream(file_, 0, true, true));
  if (!out->isOpen()) return false;
  if (!deleted) {
    // Start the file again in place so that the next line does not rotate.
    out->setPosition(0);
    out->truncate();
  }
  stream_ = out.release();
  return true;
}

}  // namespace VKX
