#include "common/logging/log_file_writer.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/io/name_join.h"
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

// What a name holds, without following a symbolic link.
enum class Kind { Missing, Regular, Directory, Other };
Kind KindOf(const File& f) {
  const ByteArray p = f.getFullPathNameUtf8();
  struct stat st;
  if (lstat(p.constData(), &st) != 0) return Kind::Missing;
  if (S_ISREG(st.st_mode)) return Kind::Regular;
  if (S_ISDIR(st.st_mode)) return Kind::Directory;
  return Kind::Other;
}

// Renames the name itself (a link is moved, not its target), replacing
// what `to` held.
bool Rename(const File& from, const File& to) {
  const ByteArray a = from.getFullPathNameUtf8();
  const ByteArray b = to.getFullPathNameUtf8();
  return rename(a.constData(), b.constData()) == 0;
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
  // Made from the log's own name: joined as written, so "~x1.log" stays
  // beside "~x.log" instead of going to a home folder.
  return privt::childNamed(file_.getParentDirectory(), name);
}

void TraceApender::print(const String& head, const String& rest) {
  String line = head;
  line.append(rest);
  const ByteArray bytes = line.toUtf8();
  printUtf8(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void TraceApender::printUtf8(const char* line, size_t size) {
  if (echoToStderr_.load(std::memory_order_relaxed)) vk_write_stderr(line, size);
  FileOutputStream* retired = nullptr;
  {
    Locker lock(&mutex_);
    if (stream_ == nullptr || !stream_->write(line, size)) return;
    if (static_cast<unsigned long long>(stream_->getPosition()) <= static_cast<unsigned long long>(maxSize_)) return;
    retired = rotateLocked();
  }
  // The file now named backup 1 is closed here, while other threads log
  // into the new one. A rename moves no data, so there is nothing to sync
  // (the live log is not synced either): no logging call waits for the
  // device.
  if (retired != nullptr) retired->closeWithoutSync();
  delete retired;
}

FileOutputStream* TraceApender::rotateLocked() {
  // The log's lines must be able to take the name of backup 1 before
  // anything moves; until then the log keeps growing and the next line
  // tries again.
  if (KindOf(backup(1)) == Kind::Directory) return nullptr;
  // Renames, not copies: each backup moves up one number (the oldest is
  // replaced), so the lock is held for a few metadata operations only.
  for (int n = 5; n >= 2; --n) {
    if (KindOf(backup(n - 1)) == Kind::Regular) Rename(backup(n - 1), backup(n));
  }
  if (!Rename(file_, backup(1))) return nullptr;
  FileOutputStream* retired = stream_;
  std::unique_ptr<FileOutputStream> out(new FileOutputStream(file_, 0, true, true));
  // Without a new file later lines reach only standard error (when echoed).
  stream_ = out->isOpen() ? out.release() : nullptr;
  return retired;
}

}  // namespace VKX
