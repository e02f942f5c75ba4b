// Internal helpers for free file names: the sequence of candidate names
// that File::getNonexistentChildFile walks, a file's own name cut into stem
// and extension, names cut to the file system's limit, the exclusive
// creation of a new file that TemporaryFile, File::createTempFile, copies
// and a move across file systems use, the move itself (for a file of our
// own too), and the reading of one line of the XDG user-dirs file. Plain
// functions on values.
#ifndef COMMON_IO_UNIQUE_NAMES_H_
#define COMMON_IO_UNIQUE_NAMES_H_

#include <sys/types.h>

#include <functional>

#include "common/io/file.h"
#include "common/io/file_stream.h"

namespace VKX {
namespace privt {

// folder/prefix+suffix first, then the numbered forms: "a" gives a2, a3...;
// a stem ending in a digit, or bracketed numbers, give "x1(2)"; a prefix
// ending in "(n)" with n all digits continues from n ("doc(3)" gives doc(4)).
class ChildNameSequence {
 public:
  ChildNameSequence(const File& folder, const String& prefix, const String& suffix, bool bracketedNumbers);
  File next();

 private:
  File folder_;
  String prefix_;
  String suffix_;
  String stem_;
  bool bracketed_ = false;
  bool first_ = true;
  long long number_ = 1;
};

// The name of file as a stem and an extension that join back to it, for the
// free names of the file itself (its sibling, its place in the trash). A
// name whose only dot leads it (".profile") is all stem here, where
// getFileNameWithoutExtension and getFileExtension both give the whole name.
void splitOwnName(const File& file, String* stem, String* extension);

// The most bytes a name in folder may have: what its file system reports,
// 255 when it says nothing.
ssize longestNameIn(const File& folder);

// The longest leading part of name whose bytes (nameToBytes) number at most
// maxBytes; a character, a surrogate pair included, is never split.
String cutNameToBytes(const String& name, ssize maxBytes);

// Cuts a name given as stem and extension to at most maxBytes together: the
// stem first, the extension only when it alone leaves no room.
void cutNameToBytes(String* stem, String* extension, ssize maxBytes);

// Creates file with O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC and mode 0600, or
// the mode given (under the process umask); a link at its name is never
// followed. 0 on success, else the errno value (EEXIST when the name is
// taken). With `descriptor` the new file stays open for writing there (the
// caller closes it), so that it is written without opening its name again.
int createNewPrivateFile(const File& file, mode_t mode = 0600, int* descriptor = nullptr);

// The mode a new file of ours ends with once complete: 0644 under the
// process umask (read from /proc, since umask() cannot be read without
// changing it); 0600 when that cannot be read.
mode_t finishedFileMode();

// The first name of ChildNameSequence(folder, prefix, suffix,
// bracketedNumbers) that createNewPrivateFile can create, trying at most
// 1,000; nothing that already holds a name is touched. The null File when
// none can be created. `descriptor` as for createNewPrivateFile.
File createFirstFreeFile(const File& folder, const String& prefix, const String& suffix, bool bracketedNumbers,
                         mode_t mode = 0600, int* descriptor = nullptr);

// Bytes the numbering of createFirstFreeFile may add to a name: "1000", or
// "(1000)" in brackets.
constexpr ssize kNumberingBytes = 6;

// "." + target's name + suffix, the name cut where the folder's limit
// leaves no room for the suffix and the numbering of createFirstFreeFile:
// the prefix of the files a copy or move makes beside target.
String nameBeside(const File& target, const char* suffix);

// Puts a new file at target for a copy: `write` fills a file created with
// mode 0644 as the umask and the folder's default ACL make it (never
// chmod-ed): an unnamed file (O_TMPFILE) where the file system offers one,
// named beside target (nameBeside ".copying", numbered; a name already
// taken, a planted link included, is passed over) once `write` returned
// true (it must flush the stream), else a file created exclusively under
// that name. It is then renamed over target; where a rename cannot replace
// what holds target (an empty folder), that is renamed aside in its own
// folder (nameBeside ".aside", numbered) and removed only once the copy
// holds the name, a folder that is not empty never replaced. Whatever holds
// the target's name (a file, a symbolic link itself, an empty folder) stays
// until then, and is kept when anything fails; the new file is then
// removed. True only when the target holds that file afterwards.
bool replaceWithCopy(const File& target, const std::function<bool(FileOutputStream&)>& write);

// Gives the file open at descriptor the permission bits `mode` with fchmod.
// Where that fails (some file systems refuse every chmod) the file keeps
// its own bits, and the result is still true when those grant nothing that
// `mode` does not: a file is never left wider than it is meant to be, and
// never refused for a chmod alone.
bool takeModeOrNarrower(int descriptor, mode_t mode);

// Removes file when its name still holds the file open at descriptor, and
// nothing else: a name that was taken over meanwhile stays.
void removeIfStillOurs(const File& file, int descriptor);

// Whether file's name holds (a final link not followed) the file open at
// descriptor: the same device and inode.
bool holdsFile(const File& file, int descriptor);

// File::moveFileTo. With `written` >= 0, source is a file the caller created
// and wrote through that descriptor: it is moved only while its name holds
// that file, and every rename of it or of its copy across file systems is
// checked afterwards, the target then having to hold the file renamed;
// otherwise the result is false and nothing is deleted on the strength of
// that rename. With -1 only the copy of a move across file systems is ours
// and checked so.
bool moveFile(const File& source, const File& target, int written);

// The folder a line of the user-dirs file gives for key: false unless the
// line (leading blanks dropped) begins with key. "$HOME" becomes home; the
// text after the first "=" is trimmed and loses one leading and one
// trailing quote. Bounded by the line's length.
bool xdgUserDirFromLine(const String& line, const String& key, const String& home, String* folder);

}  // namespace privt
}  // namespace VKX

#endif  // COMMON_IO_UNIQUE_NAMES_H_
