#include "common/logging/log_file_writer.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/io/name_join.h"
#include "common/platform/shared_dir.h"
#include "common/report/report.h"
#include "common/text/string_conversion.h"
#include "common/threads/error_text.h"
#include "common/threads/global_static.h"

namespace VKX {

// Never deleted: threads may log while the process exits. Its file is
// closed at exit; lines that reach it afterwards go only to its echo.
VK_GLOBAL_STATIC_KEPT_AT_EXIT(TraceApender, vktraceApender, closeAtExit)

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

// The log's stream: appending, never through a symbolic link nor waiting
// for a FIFO, a new file private to the user (0600 under the umask).
FileOutputStream* NewStream(const File& file) { return new FileOutputStream(file, 0, true, true, 0600); }

// Renames the name itself (a link is moved, not its target), replacing
// what `to` held.
bool Rename(const File& from, const File& to) {
  const ByteArray a = from.getFullPathNameUtf8();
  const ByteArray b = to.getFullPathNameUtf8();
  return rename(a.constData(), b.constData()) == 0;
}

}  // namespace

TraceApender::~TraceApender() { closeAtExit(); }

void TraceApender::closeAtExit() {
  FileOutputStream* last;
  {
    Locker lock(&mutex_);
    exclusive_.store(true);
    waitForWritesLocked();
    last = stream_.load();
    stream_.store(nullptr);
    closed_ = true;
    exclusive_.store(false);
  }
  // Synced and closed outside the lock: lines logged meanwhile find no file
  // and do not wait for the device.
  delete last;
}

bool TraceApender::open(const char* path, long long maxSize, bool echoToStderr) {
  // An empty mapped path: the shared folder is missing, which its lookup
  // has told.
  const std::string mapped = vk_map_shared_path(path ? path : "");
  const File requested = File::fromUtf8(mapped.c_str());
  Result failure;
  {
    Locker lock(&mutex_);
    if (stream_.load() != nullptr) return file_ == requested;
    if (closed_) return false;  // the process is ending
    file_ = requested;
    path_ = mapped;
    maxSize_.store(maxSize);
    echoToStderr_ = echoToStderr;
    if (mapped.empty()) return false;
    std::unique_ptr<FileOutputStream> out(NewStream(file_));
    if (out->isOpen()) {
      size_.store(out->getPosition());
      writeFailureTold_.store(false);
      stream_.store(out.release(), std::memory_order_release);
      return true;
    }
    failure = out->getStatus();
  }
  // Told after the lock: the warning may come back here as a line.
  VKX_REPORT(nullptr).warning("log file %s not opened: %s", mapped.c_str(),
                              failure.getErrorMessage().toUtf8().constData());
  return false;
}

bool TraceApender::hasStream() {
  Locker lock(&mutex_);
  return stream_.load() != nullptr;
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
  // The line crosses the limit, or another thread holds the file for
  // itself. The lock is polled a while before it is waited for: a thread
  // asleep on it gets it only when woken in turn, so lines arriving during a
  // rotation would queue behind each other one wake-up at a time, although
  // the file is free again after a few renames and any of them may then be
  // written without the lock.
  for (int polls = 0; !printShared(line, size); ++polls) {
    if (polls < kLockPolls ? mutex_.tryLock() : (mutex_.lock(), true)) {
      printExclusiveLocked(line, size);
      return;
    }
    sched_yield();
  }
}

bool TraceApender::printShared(const char* line, size_t size) {
  const long long bytes = static_cast<long long>(size);
  // A line that stays within the limit while nothing holds the file for
  // itself: its bytes are counted without the lock, and it is written at the
  // end of the file (O_APPEND) as one write of its own, so lines of different
  // threads never mix and none waits for another's write. Without a file
  // (none could be opened again, or it was closed at exit) the line has
  // nowhere to go but the echo, and the lock is not taken for it.
  bool done = false;
  writesInFlight_.fetch_add(1);
  if (!exclusive_.load()) {
    FileOutputStream* stream = stream_.load(std::memory_order_acquire);
    done = stream == nullptr;
    const unsigned long long limit = static_cast<unsigned long long>(maxSize_.load(std::memory_order_relaxed));
    long long counted = size_.load();
    while (stream != nullptr && static_cast<unsigned long long>(counted + bytes) <= limit) {
      if (size_.compare_exchange_weak(counted, counted + bytes)) {
        // A write that failed part-way takes back only the bytes that did
        // not land.
        size_t landed;
        if (!stream->appendShared(line, size, &landed)) {
          tellWriteFailure(errno);
          size_.fetch_sub(bytes - static_cast<long long>(landed));
        }
        done = true;
        break;
      }
    }
  }
  writesInFlight_.fetch_sub(1, std::memory_order_release);
  return done;
}

void TraceApender::printExclusiveLocked(const char* line, size_t size) {
  FileOutputStream* retired = nullptr;
  int dropped = -1;
  bool stuck = false;
  int writeError = 0;
  std::string reopenFailure;
  // The line that crosses the limit goes last into the old file, after
  // every line counted before it, and then the file rotates; new lines keep
  // off meanwhile. A write in flight that failed has taken back the bytes it
  // did not write by the time it ends.
  exclusive_.store(true);
  waitForWritesLocked();
  FileOutputStream* stream = stream_.load();
  if (stream != nullptr) {
    // The bytes that landed count, also when the write then failed; a failed
    // write does not rotate.
    size_t landed;
    const bool written = stream->appendShared(line, size, &landed);
    if (!written) writeError = errno;
    const long long counted = size_.fetch_add(static_cast<long long>(landed)) + static_cast<long long>(landed);
    if (written && static_cast<unsigned long long>(counted) > static_cast<unsigned long long>(maxSize_.load())) {
      retired = rotateLocked(&dropped, &stuck, &reopenFailure);
    }
  }
  exclusive_.store(false);
  mutex_.unlock();
  // Said after the lock, as the echo is: standard error may be slow to take
  // it. The log stays where it is, over the limit, and the next line tries
  // again.
  if (stuck) vk_write_stderr("delete log failed!\n", 19);
  if (writeError != 0) tellWriteFailure(writeError);
  if (!reopenFailure.empty()) tellStderr("not opened again", reopenFailure.c_str());
  // The file now named backup 1 is closed here, while other threads log
  // into the new one. A rename moves no data, so there is nothing to sync
  // (the live log is not synced either): no logging call waits for the
  // device.
  if (retired != nullptr) retired->closeWithoutSync();
  delete retired;
  if (dropped >= 0) close(dropped);  // frees the oldest backup
}

void TraceApender::waitForWritesLocked() {
  // Each is one write(2) already under way, or a line that saw the file held
  // and is on its way to the lock.
  // Sequentially consistent, as the store of exclusive_ before it and the
  // count and load in printShared(): either this load sees a writer's count,
  // or that writer sees the file held.
  while (writesInFlight_.load() != 0) sched_yield();
}

FileOutputStream* TraceApender::rotateLocked(int* dropped, bool* stuck, std::string* reopenFailure) {
  *dropped = -1;
  *stuck = false;
  // The log's lines must be able to take the name of backup 1 before
  // anything moves; until then the log keeps growing and the next line
  // tries again.
  if (KindOf(backup(1)) == Kind::Directory) {
    *stuck = true;
    return nullptr;
  }
  // The log's name no longer holds it (removed or moved away from under
  // us): its lines cannot reach backup 1 whatever moves, so the backups stay
  // as they are and the log starts again at its name.
  if (KindOf(file_) == Kind::Missing) return reopenLocked(reopenFailure);
  // The oldest backup goes. It is unlinked while this thread holds it open,
  // so that the file system frees its blocks at the last close, outside the
  // lock, and the rename that takes its name finds the name free (a rename
  // onto an existing file makes the file system write the moved file's
  // pending data first).
  if (KindOf(backup(4)) == Kind::Regular && KindOf(backup(5)) == Kind::Regular) {
    const ByteArray oldest = backup(5).getFullPathNameUtf8();
    *dropped = ::open(oldest.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (*dropped >= 0) unlink(oldest.constData());
  }
  // Renames, not copies: each backup moves up one number, so the lock is
  // held for a few metadata operations only.
  for (int n = 5; n >= 2; --n) {
    if (KindOf(backup(n - 1)) == Kind::Regular) Rename(backup(n - 1), backup(n));
  }
  if (!Rename(file_, backup(1))) {
    *stuck = true;
    return nullptr;
  }
  return reopenLocked(reopenFailure);
}

FileOutputStream* TraceApender::reopenLocked(std::string* failure) {
  FileOutputStream* retired = stream_.load();
  std::unique_ptr<FileOutputStream> out(NewStream(file_));
  // Without a new file later lines reach only standard error (when echoed).
  if (!out->isOpen()) *failure = out->getStatus().getErrorMessage().toUtf8().constData();
  size_.store(out->isOpen() ? out->getPosition() : 0);
  if (out->isOpen()) writeFailureTold_.store(false);
  stream_.store(out->isOpen() ? out.release() : nullptr, std::memory_order_release);
  return retired;
}

void TraceApender::tellWriteFailure(int error) {
  if (writeFailureTold_.exchange(true)) return;
  tellStderr("not written", ErrorText(error).c_str());
}

void TraceApender::tellStderr(const char* what, const char* why) const {
  // Straight to standard error: a line through the logger would come back
  // to this writer.
  std::string text = "log file " + path_ + " " + what + ": " + why + "\n";
  vk_write_stderr(text.data(), text.size());
}

}  // namespace VKX
