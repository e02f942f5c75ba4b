// The recursive operations of VKX::File (delete, copy, read-only), the
// trash and whole-file replacement. Folders are walked through their
// descriptors (DirectoryReader); a symbolic link met in a walk is removed,
// copied as a link or passed over, never followed.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "common/io/directory_reader.h"
#include "common/io/file.h"
#include "common/io/file_stream.h"
#include "common/io/name_bytes.h"
#include "common/io/name_join.h"
#include "common/io/temporary_file.h"
#include "common/io/unique_names.h"
#include "common/text/string_conversion.h"

namespace VKX {
namespace {

using privt::DirectoryReader;
using privt::kMaxDirectoryDepth;

String Latin(const char* s) { return String::fromLatin1_helper(s); }

bool Lstat(const File& f, struct stat* st) {
  if (f.getFullPathName().isEmpty()) return false;
  ByteArray p = f.getFullPathNameUtf8();
  return lstat(p.constData(), st) == 0;
}

mode_t ReadOnlyMode(mode_t mode, bool readOnly) { return (mode & 0555) | (readOnly ? 0 : 0222); }

bool ChmodTree(DirectoryReader& folder, bool readOnly, int depth) {
  bool ok = true;
  ByteArray name;
  struct stat st;
  while (folder.next(name, st)) {
    if (S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      DirectoryReader child(folder, name.constData());
      if (depth + 1 >= kMaxDirectoryDepth || !child.isOpen() || !ChmodTree(child, readOnly, depth + 1)) ok = false;
    }
    if (fchmodat(folder.descriptor(), name.constData(), ReadOnlyMode(st.st_mode, readOnly), 0) != 0) ok = false;
  }
  return ok;
}

// Empties folder; goes on past failures and reports them.
bool DeleteTree(DirectoryReader& folder, int depth) {
  bool ok = true;
  ByteArray name;
  struct stat st;
  while (folder.next(name, st)) {
    if (S_ISDIR(st.st_mode)) {
      DirectoryReader child(folder, name.constData());
      if (depth + 1 >= kMaxDirectoryDepth || !child.isOpen() || !DeleteTree(child, depth + 1)) ok = false;
      if (unlinkat(folder.descriptor(), name.constData(), AT_REMOVEDIR) != 0) ok = false;
    } else if (unlinkat(folder.descriptor(), name.constData(), 0) != 0 && errno != ENOENT) {
      ok = false;
    }
  }
  return ok;
}

// A regular file of folder to target (replaced), as File::copyFileTo does.
bool CopyEntry(const DirectoryReader& folder, const char* name, const File& target) {
  const int in = openat(folder.descriptor(), name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  const bool ok = privt::replaceWithCopy(target, [&](FileOutputStream& out) {
    char buf[16384];
    bool written = true;
    while (written) {
      const ssize_t n = read(in, buf, sizeof(buf));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        written = n == 0;
        break;
      }
      written = out.write(buf, static_cast<size_t>(n));
    }
    out.flush();
    return written && out.getStatus().wasOk();
  });
  close(in);
  return ok;
}

// The link is made under a free name beside target and renamed over it, so
// what holds the target's name stays until the link takes its place; a
// folder there is not replaced.
bool CopyLink(const DirectoryReader& folder, const char* name, const File& target) {
  char text[PATH_MAX + 1];
  const ssize_t n = readlinkat(folder.descriptor(), name, text, PATH_MAX);
  if (n <= 0) return false;
  text[n] = 0;
  ByteArray path = target.getFullPathNameUtf8();
  struct stat st;
  if (lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  privt::ChildNameSequence names(target.getParentDirectory(), privt::nameBeside(target, ".copying"), String(), false);
  for (int i = 0; i < 1000; ++i) {
    const ByteArray temp = names.next().getFullPathNameUtf8();
    if (symlink(text, temp.constData()) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    struct stat ours;
    const bool made = lstat(temp.constData(), &ours) == 0;
    if (made && rename(temp.constData(), path.constData()) == 0) return true;
    // Removed only while its name still holds the link made here.
    struct stat now;
    if (made && lstat(temp.constData(), &now) == 0 && now.st_dev == ours.st_dev && now.st_ino == ours.st_ino) {
      unlink(temp.constData());
    }
    return false;
  }
  return false;
}

// A folder at target that is a real folder (not a link to one); a new one
// gets `mode` (less the umask).
bool MakeFolder(const File& target, mode_t mode) {
  ByteArray path = target.getFullPathNameUtf8();
  if (mkdir(path.constData(), mode) == 0) return true;
  struct stat st;
  return errno == EEXIST && lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CopyTree(DirectoryReader& folder, const File& destination, int depth) {
  bool ok = true;
  ByteArray name;
  struct stat st;
  while (folder.next(name, st)) {
    const File target = privt::childNamed(destination, privt::nameFromBytes(name));
    if (S_ISREG(st.st_mode)) {
      if (!CopyEntry(folder, name.constData(), target)) ok = false;
    } else if (S_ISLNK(st.st_mode)) {
      if (!CopyLink(folder, name.constData(), target)) ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      DirectoryReader child(folder, name.constData());
      if (depth + 1 >= kMaxDirectoryDepth || !child.isOpen() || !MakeFolder(target, 0777) ||
          !CopyTree(child, target, depth + 1)) {
        ok = false;
      }
    } else {
      ok = false;  // devices, pipes and sockets are not copied
    }
  }
  return ok;
}

bool SameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether target, which need not exist yet, is the folder `source` or lies
// inside it once links are followed: the nearest existing folder on the
// target's path and the folders above it (its real "..", not the text) are
// compared with source by device and inode. The missing rest of the path
// becomes new folders inside that one (a ".." there makes the creation
// fail).
bool LiesWithin(const File& target, const struct stat& source) {
  File existing = target;
  struct stat st;
  for (;;) {
    ByteArray p = existing.getFullPathNameUtf8();
    if (stat(p.constData(), &st) == 0) break;
    const File parent = existing.getParentDirectory();
    if (parent == existing) return false;
    existing = parent;
  }
  if (!S_ISDIR(st.st_mode)) return false;  // nothing can be created below a file
  ByteArray p = existing.getFullPathNameUtf8();
  int fd = open(p.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; fd >= 0 && level < 4096; ++level) {
    struct stat here;
    if (fstat(fd, &here) != 0) break;
    if (SameEntry(here, source)) {
      close(fd);
      return true;
    }
    const int up = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat above;
    const bool atRoot = up < 0 || fstat(up, &above) != 0 || SameEntry(above, here);
    close(fd);
    fd = up;
    if (atRoot) break;
  }
  if (fd >= 0) close(fd);
  return false;
}

// $XDG_DATA_HOME/Trash, else ~/.local/share/Trash.
File TrashFolder() {
  const char* dataHome = getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && dataHome[0] == '/') {
    return privt::childNamed(File(privt::nameFromBytes(dataHome)),
                             Latin("Trash"));
  }
  return File(Latin("~/.local/share/Trash"));
}

// Writes the new content of `file` (through `write`) into a hidden
// temporary beside it, then moves that over it: a failure leaves the old
// content as it was.
template <class Write>
bool ReplaceThroughTemporary(const File& file, size_t bufferSize, Write write) {
  TemporaryFile temp(file, TemporaryFile::hiddenName);
  {
    // Written through the descriptor the temporary file was created with.
    const std::unique_ptr<FileOutputStream> out = temp.createOutputStream(bufferSize);
    if (out == nullptr || !write(*out)) return false;
    out->flush();
    if (out->getStatus().failed()) return false;
  }
  return temp.overwriteTargetFileWithTemporary();
}

}  // namespace

bool File::setReadOnly(bool readOnly, bool recursive) const {
  bool childrenOk = true;
  struct stat st;
  if (recursive && Lstat(*this, &st) && S_ISDIR(st.st_mode)) {
    ByteArray path = getFullPathNameUtf8();
    DirectoryReader folder(path.constData(), false);
    childrenOk = folder.isOpen() && ChmodTree(folder, readOnly, 0);
  }
  return setFileReadOnlyInternal(readOnly) && childrenOk;
}

bool File::deleteRecursively() const {
  struct stat st;
  if (!Lstat(*this, &st)) return deleteFile();
  ByteArray path = getFullPathNameUtf8();
  if (S_ISLNK(st.st_mode)) return unlink(path.constData()) == 0;
  if (!S_ISDIR(st.st_mode)) return deleteFile();
  DirectoryReader folder(path.constData(), false);
  const bool emptied = folder.isOpen() && DeleteTree(folder, 0);
  return rmdir(path.constData()) == 0 && emptied;
}

bool File::copyDirectoryTo(const File& destination) const {
  if (!isDirectory() || path_.isEmpty()) return false;
  // A copy into its own tree would never end, and one onto itself would
  // delete each file before reading it: refused before anything is written,
  // whatever links lead there.
  if (destination == *this || destination.isAChildOf(*this)) return false;
  ByteArray path = getFullPathNameUtf8();
  struct stat source;
  if (stat(path.constData(), &source) != 0 || LiesWithin(destination, source)) return false;
  if (destination.createDirectory().failed()) return false;
  DirectoryReader folder(path.constData());
  return folder.isOpen() && CopyTree(folder, destination, 0);
}

bool File::moveToTrash() const {
  if (!exists()) return true;
  const File trash = TrashFolder();
  if (trash.getParentDirectory().createDirectory().failed() || !MakeFolder(trash, 0700)) return false;
  const File files = privt::childNamed(trash, Latin("files"));
  const File info = privt::childNamed(trash, Latin("info"));
  if (!MakeFolder(files, 0700) || !MakeFolder(info, 0700)) return false;

  // The info file, made exclusively first, reserves the name. Its name is
  // the entry's and ".trashinfo": where that would pass the limit with the
  // numbering, the entry's stem is cut (the original path is in the info).
  String stem;
  String extension;
  privt::splitOwnName(*this, &stem, &extension);
  privt::cutNameToBytes(&stem, &extension, privt::longestNameIn(info) - privt::kNumberingBytes - 10);
  privt::ChildNameSequence names(files, stem, extension, true);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const File entry = names.next();
    struct stat st;
    if (Lstat(entry, &st)) continue;
    String infoName = entry.getFileName();
    infoName.append(Latin1String(".trashinfo"));
    const File infoFile = privt::childNamed(info, infoName);
    int fd = -1;
    const int error = privt::createNewPrivateFile(infoFile, 0600, &fd);
    if (error == EEXIST) continue;
    if (error != 0) return false;
    ByteArray text("[Trash Info]\nPath=");
    text.append(getFullPathNameUtf8().toPercentEncoding(ByteArray("/")));
    text.append("\nDeletionDate=");
    text.append(Time::getCurrentTime().formatted(Latin("%Y-%m-%dT%H:%M:%S")).toUtf8());
    text.append("\n");
    bool written;
    {
      FileOutputStream out(infoFile, AdoptedDescriptor{fd}, 0);
      written = out.isOpen() && out.write(text.constData(), static_cast<size_t>(text.size()));
    }
    if (written && moveFileTo(entry)) return true;
    infoFile.deleteFile();
    return false;
  }
  return false;
}

bool File::replaceWithData(const void* data, size_t count) const {
  if (count == 0) return deleteFile();
  return ReplaceThroughTemporary(*this, 8192, [&](FileOutputStream& out) { return out.write(data, count); });
}

bool File::replaceWithText(const String& text, bool asUtf16, bool writeByteOrderMark) const {
  return ReplaceThroughTemporary(*this, 16384, [&](FileOutputStream& out) {
    return out.writeText(text, asUtf16, writeByteOrderMark);
  });
}

}  // namespace VKX
