// The projection-code history file: one code per line in the locale's
// encoding, lines separated by one newline ("\r\n" read as one too), no
// newline after the last; each code once.
//
// The file is read only when its name holds a regular file (no symbolic link
// is followed, a FIFO or a device is never waited on), in one pass, at most
// kMaxCodeHistoryBytes of it, keeping only lines of a code's length. It is
// written only when it lacks one of the codes given, and then replaced
// whole: the codes go into a new file beside it, which is renamed over it
// once complete, so a write that fails leaves the old file as it was; codes
// the file holds by then (another client's) are kept. A file longer than
// the bound keeps what lies past it: from the line the bound cut on, its
// bytes follow the codes unchanged (a file of more than 1 GiB, which no
// client wrote, is not rewritten). A new file is private to the user (0600
// under the umask).
//
// Clients of one user quitting at once each merge what the file holds with
// their codes: the merge and the rename take the history folder's lock
// (flock on the folder, which creates nothing), so neither replaces the file
// with a merge that lacks the other's codes. The lock goes with the process
// that held it, however that ends. A folder that cannot be locked at all (no
// read permission, a file system without flock) is written without it.
//
// A write the process's end cut short can leave its new file (hidden,
// "." + the history's name with "_temp" and a hexadecimal stamp before its
// extension). Under the lock no other client has one in progress, so a write
// removes such leftovers first; RemoveCodeHistoryLeftovers does the same
// alone. Only regular files of this user under that exact name pattern are
// removed; no link is followed. A process that ends without waiting for its
// writes removes their new files itself (FinishCodeHistoryWrites).
//
// Plain functions; any thread, one call per file at a time in a process.
// WriteCodeHistory may wait for the folder's lock and for the disk: the
// window's thread never calls it (CodeHistoryWriter does, on its own).
#ifndef APP_BRIGHTCAST_QT_WIN_CODE_HISTORY_H_
#define APP_BRIGHTCAST_QT_WIN_CODE_HISTORY_H_

#include <QString>
#include <QStringList>
#include <chrono>

// A code line takes 6 bytes ("ABCDE\n"), so this holds over 170,000 codes,
// while a user meets a few dozen boxes: a longer file is not one the client
// wrote, and is read only this far.
constexpr qint64 kMaxCodeHistoryBytes = 1 << 20;
// A projection code's length in characters: a longer line holds no code and
// is dropped (without being kept in memory, however long it is).
constexpr int kCodeHistoryLineChars = 5;
// How long a write waits for the folder's lock: another client holds it for
// one read, write, sync and rename of a small file, milliseconds, or a second
// or two while the disk is busy syncing; a holder past this is stuck, and the
// write then fails rather than race it.
constexpr int kCodeHistoryLockWaitMs = 5000;

struct CodeHistoryRead {
  QStringList codes;        // lines of at most kCodeHistoryLineChars, first occurrence first
  bool opened = false;      // the name held a regular file that could be opened
  QString error;            // why it was not opened or not read whole; empty when missing or read
  qint64 bytes_read = 0;    // taken from the file, at most kMaxCodeHistoryBytes
  int lines_dropped = 0;    // lines longer than a code
  bool cut = false;         // the file went on past kMaxCodeHistoryBytes
  qint64 unread_from = 0;   // when cut: where the line the bound cut begins
};

CodeHistoryRead ReadCodeHistory(const QString& path);

// Makes the file hold `codes`. True at once, with nothing written and no
// lock taken, when it holds every one of them already (past the bound too).
// Otherwise the file is replaced with the codes it holds now, in their
// order, followed by those of `codes` it lacks, in theirs, then what lay
// past the bound, under the folder's lock (waited for at most
// kCodeHistoryLockWaitMs). False, with the reason, when the lock is not had
// in that time, the name holds something other than a regular file, or the
// file cannot be read or replaced; the file then stays as it was.
bool WriteCodeHistory(const QString& path, const QStringList& codes, QString* error);

// Removes the leftover new files of cut writes beside the history, when the
// folder's lock is free at once (else a write is in progress, which removes
// them itself). The number removed.
int RemoveCodeHistoryLeftovers(const QString& path);

// For a process about to end without waiting for the threads that write
// its history: waits until the writes under way in the process, and those
// handed over to a writer's thread and not taken up yet, have ended or
// `until` (steady clock) has come, then removes the new files of those
// still under way, which then never take the history's place (it stays as
// it was). Any thread; takes no lock, uses only objects that stay usable
// while the process exits.
void FinishCodeHistoryWrites(std::chrono::steady_clock::time_point until);

// For a thread that writes the history on others' behalf (CodeHistoryWriter):
// a write handed over to it counts as under way for FinishCodeHistoryWrites
// from the hand-off on, while it waits to be taken up too, until that write
// has ended. One CodeHistoryWriteHandedOver() per hand-off, followed by one
// CodeHistoryHandedWriteEnded() once its write has returned. Any thread.
void CodeHistoryWriteHandedOver();
void CodeHistoryHandedWriteEnded();

#endif  // APP_BRIGHTCAST_QT_WIN_CODE_HISTORY_H_
