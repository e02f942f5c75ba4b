#include "app/brightcast_qt_win/code_history.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QByteArray>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <chrono>
#include <memory>

#include "common/io/file.h"
#include "common/io/file_stream.h"
#include "common/io/temporary_file.h"
#include "common/threads/error_text.h"

namespace {

// The longest a line of a code's length may take in bytes: four bytes a
// character (UTF-8 and GB18030 alike), and the carriage return of a "\r\n".
constexpr int kMaxLineBytes = kCodeHistoryLineChars * 4 + 1;
constexpr int kReadChunk = 64 * 1024;

VKX::File FileAt(const QString& path) { return VKX::File::fromUtf8(path.toUtf8().constData()); }

QString Text(const VKX::Result& result) {
  const VKX::ByteArray bytes = result.getErrorMessage().toUtf8();
  return QString::fromUtf8(bytes.constData(), bytes.size());
}

QString ErrnoText(int error) { return QString::fromUtf8(VKX::ErrorText(error).c_str()); }

// Lines of one pass over the file, each kept at most kMaxLineBytes long.
class LineSplitter {
 public:
  explicit LineSplitter(CodeHistoryRead* out) : out_(out) {}

  void Take(const char* data, qint64 size) {
    for (qint64 i = 0; i < size; ++i) {
      const char c = data[i];
      if (c == '\n') {
        EndLine();
        continue;
      }
      pending_ = true;
      if (too_long_) continue;
      if (line_.size() == kMaxLineBytes) {
        too_long_ = true;
        line_.clear();
      } else {
        line_.append(c);
      }
    }
  }
  // The last line, when it has no newline; a line the bound cut is dropped.
  void Finish(bool cut) {
    if (!pending_) return;
    if (cut) {
      line_.clear();
      too_long_ = false;
      pending_ = false;
      return;
    }
    EndLine();
  }

 private:
  void EndLine() {
    if (!too_long_ && line_.endsWith('\r')) line_.chop(1);
    const QString code = too_long_ ? QString() : QString::fromLocal8Bit(line_);
    if (too_long_ || code.size() > kCodeHistoryLineChars) {
      ++out_->lines_dropped;
    } else if (!seen_.contains(code)) {
      seen_.insert(code);
      out_->codes.append(code);
    }
    line_.clear();
    too_long_ = false;
    pending_ = false;
  }

  CodeHistoryRead* out_;
  QSet<QString> seen_;
  QByteArray line_;
  bool too_long_ = false;
  bool pending_ = false;  // bytes of a line not ended yet
};

// The history folder's lock: flock on the folder itself, released when the
// object goes (or with the process, however it ends).
class FolderLock {
 public:
  // Waits at most `wait_ms` (0: one try) on the monotonic clock.
  FolderLock(const QString& history_path, int wait_ms) {
    const QByteArray folder = QFileInfo(history_path).absolutePath().toUtf8();
    fd_ = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        locked_ = true;
        return;
      }
      error_ = errno;
      if ((error_ != EWOULDBLOCK && error_ != EINTR) || std::chrono::steady_clock::now() >= until) return;
      const timespec pause = {0, 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool locked() const { return locked_; }
  // Another client held the lock all the time.
  bool busy() const { return !locked_ && error_ == EWOULDBLOCK; }
  int error() const { return error_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
  int error_ = 0;
};

// Removes, in the folder `lock` holds, the hidden new files a write of
// `history_path` makes (see TemporaryFile: "." stem "_temp" hex stamp, a
// number when the stamp's name was taken, extension) that are regular files
// of this user. Names are looked at and removed relative to the folder, so no
// link on the way is followed.
int RemoveLeftovers(const FolderLock& lock, const QString& history_path) {
  const QString name = QFileInfo(history_path).fileName();
  const int dot = name.lastIndexOf('.');
  const QString stem = dot > 0 ? name.left(dot) : name;
  const QString extension = dot > 0 ? name.mid(dot) : QString();
  const QRegularExpression pattern("^\\." + QRegularExpression::escape(stem) + "_temp[0-9a-f]+" +
                                   QRegularExpression::escape(extension) + "$");
  const int listing_fd = dup(lock.fd());
  if (listing_fd < 0) return 0;
  DIR* dir = fdopendir(listing_fd);
  if (dir == nullptr) {
    close(listing_fd);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = readdir(dir)) {
    if (!pattern.match(QString::fromLocal8Bit(entry->d_name)).hasMatch()) continue;
    struct stat st;
    if (fstatat(lock.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    if (unlinkat(lock.fd(), entry->d_name, 0) == 0) ++removed;
  }
  closedir(dir);  // closes listing_fd
  return removed;
}

}  // namespace

CodeHistoryRead ReadCodeHistory(const QString& path) {
  CodeHistoryRead out;
  VKX::FileInputStream in(FileAt(path), true);
  if (!in.isOpen()) {
    // Missing is no error: the first run has no history yet.
    struct stat st;
    if (lstat(path.toUtf8().constData(), &st) == 0 || errno != ENOENT) out.error = Text(in.getStatus());
    return out;
  }
  out.opened = true;
  LineSplitter lines(&out);
  std::unique_ptr<char[]> chunk(new char[kReadChunk]);
  while (out.bytes_read < kMaxCodeHistoryBytes) {
    const long long n = in.read(chunk.get(), qMin<qint64>(kReadChunk, kMaxCodeHistoryBytes - out.bytes_read));
    if (n <= 0) break;
    lines.Take(chunk.get(), n);
    out.bytes_read += n;
  }
  if (in.getStatus().failed()) {
    out.error = Text(in.getStatus());
    return out;
  }
  // One byte more tells a file that goes on past the bound.
  char more;
  out.cut = out.bytes_read == kMaxCodeHistoryBytes && in.read(&more, 1) == 1;
  lines.Finish(out.cut);
  return out;
}

bool WriteCodeHistory(const QString& path, const QStringList& codes, QString* error) {
  const FolderLock lock(path, kCodeHistoryLockWaitMs);
  if (lock.busy()) {
    *error = "its folder stays locked by another client";
    return false;
  }
  // A folder that cannot be locked (one this user may write but not list, or
  // a network file system without flock on a folder) is written as it was
  // before the lock; only its leftovers stay, since a write of another
  // client may be under way.
  if (lock.locked()) RemoveLeftovers(lock, path);
  const CodeHistoryRead now = ReadCodeHistory(path);
  if (!now.error.isEmpty()) {
    *error = now.error;
    return false;
  }
  QStringList merged = now.codes;
  QSet<QString> seen(now.codes.begin(), now.codes.end());
  for (const QString& code : codes) {
    if (seen.contains(code)) continue;
    seen.insert(code);
    merged.append(code);
  }
  QByteArray bytes;
  for (int i = 0; i < merged.size(); ++i) {
    if (i > 0) bytes.append('\n');
    bytes.append(merged[i].toLocal8Bit());
  }

  // A new file beside the history, created exclusively, private, written
  // through its own descriptor and renamed over the history once complete.
  const VKX::File target = FileAt(path);
  errno = 0;
  VKX::TemporaryFile temp(target, VKX::TemporaryFile::hiddenName | VKX::TemporaryFile::ownModeForNewTarget);
  std::unique_ptr<VKX::FileOutputStream> out = temp.createOutputStream(16384);
  if (!out) {
    *error = "no new file beside it: " + ErrnoText(errno != 0 ? errno : EIO);
    return false;
  }
  bool written = out->write(bytes.constData(), static_cast<size_t>(bytes.size()));
  out->flush();  // writes the buffer and syncs the file
  written = written && out->getStatus().wasOk();
  if (!written) {
    *error = Text(out->getStatus());
    return false;
  }
  out.reset();
  errno = 0;
  if (!temp.overwriteTargetFileWithTemporary()) {
    *error = "the new file could not take its place: " + ErrnoText(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

int RemoveCodeHistoryLeftovers(const QString& path) {
  const FolderLock lock(path, 0);
  return lock.locked() ? RemoveLeftovers(lock, path) : 0;
}
