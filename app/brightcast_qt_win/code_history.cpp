#include "app/brightcast_qt_win/code_history.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QByteArray>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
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
// The longest file whose bytes past the bound a write looks through and
// copies: a thousand times what the client reads of it, where a history
// holds a few dozen codes. A larger one is no history anyone wrote, and
// copying it would take the disk's time and room: it is left as it is.
constexpr qint64 kMaxRewrittenBytes = qint64(1) << 30;
const char kTooLargeToRewrite[] = "larger than 1 GiB, left as it is";

VKX::File FileAt(const QString& path) { return VKX::File::fromUtf8(path.toUtf8().constData()); }

QString Text(const VKX::Result& result) {
  const VKX::ByteArray bytes = result.getErrorMessage().toUtf8();
  return QString::fromUtf8(bytes.constData(), bytes.size());
}

QString ErrnoText(int error) { return QString::fromUtf8(VKX::ErrorText(error).c_str()); }

// Lines of one pass over (part of) the file, each kept at most
// kMaxLineBytes long; each line of at most a code's length goes to `code`.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(const QString&)> code) : code_(std::move(code)) {}

  void Take(const char* data, qint64 size) {
    for (qint64 i = 0; i < size; ++i) {
      const char c = data[i];
      if (c == '\n') {
        EndLine();
        line_start_ = taken_ + i + 1;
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
    taken_ += size;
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
  int dropped() const { return dropped_; }
  // Where the line not ended yet begins, counted from the first byte taken.
  qint64 lineStart() const { return line_start_; }

 private:
  void EndLine() {
    if (!too_long_ && line_.endsWith('\r')) line_.chop(1);
    const QString code = too_long_ ? QString() : QString::fromLocal8Bit(line_);
    if (too_long_ || code.size() > kCodeHistoryLineChars) {
      ++dropped_;
    } else {
      code_(code);
    }
    line_.clear();
    too_long_ = false;
    pending_ = false;
  }

  std::function<void(const QString&)> code_;
  QByteArray line_;
  bool too_long_ = false;
  bool pending_ = false;  // bytes of a line not ended yet
  int dropped_ = 0;
  qint64 taken_ = 0;
  qint64 line_start_ = 0;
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

// The writes under way in this process (a write handed over to a writer's
// thread counts from the hand-off on) and the new files they made, for
// FinishCodeHistoryWrites. Plain atomics and arrays: constant-initialised
// and never destroyed, so a thread that ends the process may use them
// while it exits.
std::atomic<int> g_writes_under_way{0};

enum NewFileState : int { kSlotFree, kSlotBusy, kSlotNamed, kSlotTaken };
struct NewFileSlot {
  std::atomic<int> state;  // a NewFileState
  dev_t dev;
  ino_t ino;
  char path[PATH_MAX];
};
// One write at a time per file, and a window writes one file: a few slots
// cover every window a process has; a write that finds none free has its
// new file removed at the next start instead.
NewFileSlot g_new_files[4];

// Counts a write as under way for its whole length.
class WriteUnderWay {
 public:
  WriteUnderWay() { ++g_writes_under_way; }
  ~WriteUnderWay() { --g_writes_under_way; }
  WriteUnderWay(const WriteUnderWay&) = delete;
  WriteUnderWay& operator=(const WriteUnderWay&) = delete;
};

// Names a write's new file to FinishCodeHistoryWrites until it goes.
class NamedNewFile {
 public:
  NamedNewFile() = default;
  ~NamedNewFile() {
    if (slot_ == nullptr) return;
    int named = kSlotNamed;
    // Taken: the process is ending, and the slot stays the end's.
    if (slot_->state.compare_exchange_strong(named, kSlotBusy)) slot_->state.store(kSlotFree);
  }
  NamedNewFile(const NamedNewFile&) = delete;
  NamedNewFile& operator=(const NamedNewFile&) = delete;

  void Name(const VKX::File& file) {
    const VKX::ByteArray path = file.getFullPathNameUtf8();
    struct stat st;
    if (path.size() >= PATH_MAX || lstat(path.constData(), &st) != 0) return;
    for (NewFileSlot& slot : g_new_files) {
      int free = kSlotFree;
      if (!slot.state.compare_exchange_strong(free, kSlotBusy)) continue;
      memcpy(slot.path, path.constData(), static_cast<size_t>(path.size()) + 1);
      slot.dev = st.st_dev;
      slot.ino = st.st_ino;
      slot.state.store(kSlotNamed);
      slot_ = &slot;
      return;
    }
  }

 private:
  NewFileSlot* slot_ = nullptr;
};

// Opens the history to read it: true with `in` open, or with `in` empty when
// there is no file yet (the first run has none: no error); false with the
// reason otherwise. Without the folder's lock another client may rename its
// new history into place between a failed open and the look at the name:
// the name then holds that file, which is opened again.
bool OpenHistory(const QString& path, std::unique_ptr<VKX::FileInputStream>* in, QString* error) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    in->reset(new VKX::FileInputStream(FileAt(path), true));
    if ((*in)->isOpen()) return true;
    struct stat st;
    if (lstat(path.toUtf8().constData(), &st) != 0 && errno == ENOENT) {
      in->reset();
      return true;
    }
  }
  *error = Text((*in)->getStatus());
  in->reset();
  return false;
}

// The first kMaxCodeHistoryBytes of `in`, from its start, into `out`.
void ReadHead(VKX::FileInputStream& in, CodeHistoryRead* out) {
  out->opened = true;
  QSet<QString> seen;
  LineSplitter lines([&](const QString& code) {
    if (seen.contains(code)) return;
    seen.insert(code);
    out->codes.append(code);
  });
  std::unique_ptr<char[]> chunk(new char[kReadChunk]);
  while (out->bytes_read < kMaxCodeHistoryBytes) {
    const long long n = in.read(chunk.get(), qMin<qint64>(kReadChunk, kMaxCodeHistoryBytes - out->bytes_read));
    if (n <= 0) break;
    lines.Take(chunk.get(), n);
    out->bytes_read += n;
  }
  out->lines_dropped = lines.dropped();
  if (in.getStatus().failed()) {
    out->error = Text(in.getStatus());
    return;
  }
  // One byte more tells a file that goes on past the bound.
  char more;
  out->cut = out->bytes_read == kMaxCodeHistoryBytes && in.read(&more, 1) == 1;
  lines.Finish(out->cut);
  out->lines_dropped = lines.dropped();
  out->unread_from = out->cut ? lines.lineStart() : out->bytes_read;
}

// Takes out of `lacking` the codes that lines of `in` from `from` to its end
// hold. False, with the reason, when it cannot be read.
bool FindInRest(VKX::FileInputStream& in, qint64 from, QSet<QString>* lacking, QString* error) {
  if (!in.setPosition(from)) {
    *error = Text(in.getStatus());
    return false;
  }
  LineSplitter lines([&](const QString& code) { lacking->remove(code); });
  std::unique_ptr<char[]> chunk(new char[kReadChunk]);
  for (;;) {
    const long long n = in.read(chunk.get(), kReadChunk);
    if (n <= 0) break;
    lines.Take(chunk.get(), n);
    if (lacking->isEmpty()) return true;
  }
  if (in.getStatus().failed()) {
    *error = Text(in.getStatus());
    return false;
  }
  lines.Finish(false);
  return true;
}

// Copies `in` from `from` to its end into `out`, as it is. False, with the
// reason, when either fails.
bool CopyRest(VKX::FileInputStream& in, qint64 from, VKX::FileOutputStream* out, QString* error) {
  if (!in.setPosition(from)) {
    *error = Text(in.getStatus());
    return false;
  }
  std::unique_ptr<char[]> chunk(new char[kReadChunk]);
  for (;;) {
    const long long n = in.read(chunk.get(), kReadChunk);
    if (n <= 0) break;
    if (!out->write(chunk.get(), static_cast<size_t>(n))) {
      *error = Text(out->getStatus());
      return false;
    }
  }
  if (in.getStatus().failed()) {
    *error = Text(in.getStatus());
    return false;
  }
  return true;
}

// Opens the history and reads its first kMaxCodeHistoryBytes into `head`,
// leaving `in` open (empty when there is no file yet). False, with the
// reason, when it cannot be opened or read.
bool ReadHistoryHead(const QString& path, std::unique_ptr<VKX::FileInputStream>* in, CodeHistoryRead* head,
                     QString* error) {
  if (!OpenHistory(path, in, error)) return false;
  if (!*in) return true;
  ReadHead(**in, head);
  if (!head->error.isEmpty()) *error = head->error;
  return head->error.isEmpty();
}

// Whether a write may look through and copy what lies past the bound of
// the file `in` read into `head`; false with the reason when not.
bool Rewritable(VKX::FileInputStream& in, const CodeHistoryRead& head, QString* error) {
  if (!head.cut || in.getTotalLength() <= kMaxRewrittenBytes) return true;
  *error = kTooLargeToRewrite;
  return false;
}

// The codes of `codes` the file lacks, looked at without the lock: false,
// with the reason, when it cannot be read.
bool Lacking(const QString& path, const QStringList& codes, QSet<QString>* lacking, QString* error) {
  lacking->clear();
  if (codes.isEmpty()) return true;
  std::unique_ptr<VKX::FileInputStream> in;
  CodeHistoryRead head;
  if (!ReadHistoryHead(path, &in, &head, error)) return false;
  const QSet<QString> held(head.codes.begin(), head.codes.end());
  for (const QString& code : codes) {
    if (!held.contains(code)) lacking->insert(code);
  }
  // Past the bound, where the window does not read, may lie codes this
  // client wrote there before the bytes past it: looked for, not written again.
  if (lacking->isEmpty() || !head.cut) return true;
  return Rewritable(*in, head, error) && FindInRest(*in, head.unread_from, lacking, error);
}

}  // namespace

CodeHistoryRead ReadCodeHistory(const QString& path) {
  CodeHistoryRead out;
  std::unique_ptr<VKX::FileInputStream> in;
  if (OpenHistory(path, &in, &out.error) && in) ReadHead(*in, &out);
  return out;
}

bool WriteCodeHistory(const QString& path, const QStringList& codes, QString* error) {
  const WriteUnderWay under_way;
  // Most calls find every code there already (the quit after an accept's
  // write): they wait for no lock and write nothing.
  QSet<QString> lacking;
  if (!Lacking(path, codes, &lacking, error)) return false;
  if (lacking.isEmpty()) return true;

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
  std::unique_ptr<VKX::FileInputStream> in;
  CodeHistoryRead now;
  if (!ReadHistoryHead(path, &in, &now, error) || (in && !Rewritable(*in, now, error))) return false;
  QStringList merged = now.codes;
  QSet<QString> seen(now.codes.begin(), now.codes.end());
  for (const QString& code : codes) {
    if (!lacking.contains(code) || seen.contains(code)) continue;
    seen.insert(code);
    merged.append(code);
  }
  // Another client put them in meanwhile.
  if (merged.size() == now.codes.size()) return true;
  QByteArray bytes;
  for (int i = 0; i < merged.size(); ++i) {
    if (i > 0) bytes.append('\n');
    bytes.append(merged[i].toLocal8Bit());
  }
  // What lies past the bound was not read: it follows as it is, from the
  // line the bound cut.
  if (now.cut) bytes.append('\n');

  // A new file beside the history, created exclusively, private, written
  // through its own descriptor and renamed over the history once complete
  // (the rename syncs it first).
  const VKX::File target = FileAt(path);
  NamedNewFile named;
  errno = 0;
  VKX::TemporaryFile temp(target, VKX::TemporaryFile::hiddenName | VKX::TemporaryFile::ownModeForNewTarget);
  std::unique_ptr<VKX::FileOutputStream> out = temp.createOutputStream(16384);
  if (!out) {
    *error = "no new file beside it: " + ErrnoText(errno != 0 ? errno : EIO);
    return false;
  }
  named.Name(temp.getFile());
  if (!out->write(bytes.constData(), static_cast<size_t>(bytes.size()))) {
    *error = Text(out->getStatus());
    return false;
  }
  if (now.cut && !CopyRest(*in, now.unread_from, out.get(), error)) return false;
  out->closeWithoutSync();
  if (!out->getStatus().wasOk()) {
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

void CodeHistoryWriteHandedOver() { ++g_writes_under_way; }

void CodeHistoryHandedWriteEnded() { --g_writes_under_way; }

void FinishCodeHistoryWrites(std::chrono::steady_clock::time_point until) {
  while (g_writes_under_way.load() > 0 && std::chrono::steady_clock::now() < until) {
    const timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  for (NewFileSlot& slot : g_new_files) {
    int named = kSlotNamed;
    if (!slot.state.compare_exchange_strong(named, kSlotTaken)) continue;
    // Only while the name still holds the file the write made.
    struct stat st;
    if (lstat(slot.path, &st) == 0 && st.st_dev == slot.dev && st.st_ino == slot.ino) unlink(slot.path);
  }
}
