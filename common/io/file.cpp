#include "common/io/file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utime.h>

#include <functional>
#include <memory>
#include <string>

#include "common/global/no_destructor.h"
#include "common/io/file_stream.h"
#include "common/io/name_bytes.h"
#include "common/io/name_join.h"
#include "common/io/unique_names.h"
#include "common/platform/account.h"
#include "common/text/string_conversion.h"
#include "common/text/string_list.h"
#include "common/text/string_transform.h"
#include "common/tools/list.h"

namespace VKX {
namespace {

const UnicodeChar kSlash('/');

String FromUtf8(const char* s) { return s ? String::fromUtf8_helper(s, static_cast<ssize>(strlen(s))) : String(); }
String Latin(const char* s) { return String::fromLatin1_helper(s); }

// The (err-safe) GNU strerror_r returns the text pointer.
String ErrnoText(int code) {
  char buf[256];
  const char* text = strerror_r(code, buf, sizeof(buf));
  return FromUtf8(text);
}

// path without its trailing separators; the root "/" stays.
String WithoutTrailingSeparators(const String& path) {
  ssize n = path.size();
  while (n > 1 && path.at(n - 1) == kSlash) --n;
  return n == path.size() ? path : path.left(n);
}

bool StatPath(const File& f, struct stat* st) {
  if (f.getFullPathName().isEmpty()) return false;
  ByteArray p = f.getFullPathNameUtf8();
  return stat(p.constData(), st) == 0;
}

// The directory entry a path names, as rename and unlink see it: its
// folder (links followed) by device and inode, and its own last name.
struct Entry {
  dev_t dev;
  ino_t ino;
  std::string name;
};

bool EntryOf(const char* path, Entry* entry) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr || slash[1] == 0) return false;
  const std::string folder(path, slash == path ? 1 : static_cast<size_t>(slash - path));
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return false;
  entry->dev = st.st_dev;
  entry->ino = st.st_ino;
  entry->name = slash + 1;
  return true;
}

bool SameEntry(const Entry& a, const Entry& b) { return a.dev == b.dev && a.ino == b.ino && a.name == b.name; }

// True when the two paths name one directory entry: one folder (links
// followed, by device and inode) and the same last name. A final link is
// never followed, so a link and the file it names are two entries. A
// folder alias, "./" steps and two mounts of one folder match; a hard link
// (another entry of the same file) does not.
bool SameEntry(const File& source, const File& target) {
  if (source.getFullPathName().isEmpty() || target.getFullPathName().isEmpty()) return false;
  const ByteArray from = source.getFullPathNameUtf8();
  const ByteArray to = target.getFullPathNameUtf8();
  Entry a;
  Entry b;
  return EntryOf(from.constData(), &a) && EntryOf(to.constData(), &b) && SameEntry(a, b);
}

// True when target names the entry whose bytes a copy of source reads: the
// source with every link followed. Copying a link onto the file it names
// would only write those bytes back.
bool ReadsEntry(const File& source, const File& target) {
  if (source.getFullPathName().isEmpty() || target.getFullPathName().isEmpty()) return false;
  const ByteArray from = source.getFullPathNameUtf8();
  char* real = realpath(from.constData(), nullptr);
  if (real == nullptr) return false;
  Entry a;
  const bool found = EntryOf(real, &a);
  free(real);
  const ByteArray to = target.getFullPathNameUtf8();
  Entry b;
  return found && EntryOf(to.constData(), &b) && SameEntry(a, b);
}

// True when source is a symbolic link that names target's entry: the text
// of the link, or of a link it names in turn (at most 40 steps, as the
// system follows), taken from the link's own folder, or the file it finally
// leads to. A rename would put the link over the very file it names.
bool LinkNamesEntry(const File& source, const File& target) {
  if (source.getFullPathName().isEmpty() || target.getFullPathName().isEmpty()) return false;
  const ByteArray to = target.getFullPathNameUtf8();
  Entry wanted;
  if (!EntryOf(to.constData(), &wanted)) return false;
  const ByteArray from = source.getFullPathNameUtf8();
  std::string at(from.constData(), static_cast<size_t>(from.size()));
  char text[PATH_MAX];
  for (int step = 0; step < 40; ++step) {
    const ssize_t n = readlink(at.c_str(), text, sizeof(text));
    if (step == 0 && n < 0 && errno == EINVAL) return false;  // not a link: SameEntry decides
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(text)) break;
    std::string next(text, static_cast<size_t>(n));
    if (next[0] != '/') next = at.substr(0, at.rfind('/') + 1) + next;
    at = next;
    Entry e;
    if (EntryOf(at.c_str(), &e) && SameEntry(e, wanted)) return true;
  }
  return ReadsEntry(source, target);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the name at path holds (without following a link) the file `ours`
// describes.
bool NameHolds(const char* path, const struct stat& ours) {
  struct stat named;
  return lstat(path, &named) == 0 && SameFile(named, ours);
}

// Writes all of in to out and syncs it; true when source's whole size
// arrived.
bool CopyAll(FileInputStream& in, FileOutputStream& out, const File& source) {
  const long long copied = out.writeFromInputStream(in, -1);
  out.flush();
  return out.getStatus().wasOk() && in.getStatus().wasOk() && copied == source.getSize();
}

// Writes the `size` bytes of descriptor `in` to out and syncs it; true when
// exactly those arrived.
bool CopyDescriptor(int in, long long size, FileOutputStream& out) {
  char buf[16384];
  long long copied = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = read(in, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!out.write(buf, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
    copied += n;
  }
  out.flush();
  return ok && out.getStatus().wasOk() && copied == size;
}

// rename(from, to) where `to` is free: renameat2 with RENAME_NOREPLACE, so
// nothing that holds `to` is ever replaced (EEXIST). Where the file system
// has no such rename (EINVAL), a plain rename once lstat finds `to` free.
// 0 or the errno value.
int RenameToFreeName(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st;
  if (lstat(to, &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return rename(from, to) == 0 ? 0 : errno;
}

// Whether folder holds nothing but "." and ".."; true when it cannot be
// read (its removal decides then).
bool FolderLooksEmpty(const char* folder) {
  DIR* d = opendir(folder);
  if (d == nullptr) return true;
  bool empty = true;
  while (const dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(d);
  return empty;
}

// link(from, to) without following a final link: a name that is taken
// (EEXIST) is never replaced. 0 or the errno value.
int LinkToFreeName(const char* from, const char* to) {
  return linkat(AT_FDCWD, from, AT_FDCWD, to, 0) == 0 ? 0 : errno;
}

// Puts from into toFile's folder with `place` (a rename or a link to a free
// name), under the first free name of ".<name of toFile><suffix>"
// (numbered); *name gets that name. 0 or the errno value of the last try.
int PlaceBeside(const char* from, const File& toFile, const char* suffix, int (*place)(const char*, const char*),
                ByteArray* name) {
  privt::ChildNameSequence names(toFile.getParentDirectory(), privt::nameBeside(toFile, suffix), String(), false);
  int placed = EEXIST;
  for (int i = 0; i < 1000 && placed == EEXIST; ++i) {
    *name = names.next().getFullPathNameUtf8();
    placed = place(from, name->constData());
  }
  return placed;
}

int RenameBeside(const char* from, const File& toFile, const char* suffix, ByteArray* name) {
  return PlaceBeside(from, toFile, suffix, RenameToFreeName, name);
}

// Opens (O_PATH, a final link not followed) what `path` names while that is
// the file `known` describes; -1 otherwise. Held across a rename, the
// descriptor knows the file again where the rename gave it another
// identity: overlayfs copies a lower-layer file up at its first change of
// names, and one with a second name there then shows a new inode number.
int Hold(const char* path, const struct stat& known) {
  const int held = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (held >= 0 && (fstat(held, &st) != 0 || !SameFile(st, known))) {
    close(held);
    return -1;
  }
  return held;
}

// After a rename of the file `held` (-1: none) to `path`: *known becomes
// what `path` holds where that is the held file under a new identity, and
// stays as it is otherwise. Closes held.
void KnowAgain(int held, const char* path, struct stat* known) {
  if (held < 0) return;
  struct stat named;
  struct stat st;
  if (lstat(path, &named) == 0 && !SameFile(named, *known) && fstat(held, &st) == 0 && SameFile(st, named)) {
    *known = named;
  }
  close(held);
}

// Renames what holds toFile's name aside in its own folder (".<name>.aside",
// numbered); *aside gets that name. *identity, the status of what toFile's
// name held, becomes what the aside holds as later checks are to know it
// (Hold). 0 or the errno value.
int PutAside(const File& toFile, ByteArray* aside, struct stat* identity) {
  const ByteArray to = toFile.getFullPathNameUtf8();
  const int held = Hold(to.constData(), *identity);
  const int moved = RenameBeside(to.constData(), toFile, ".aside", aside);
  if (moved == 0) {
    KnowAgain(held, aside->constData(), identity);
  } else if (held >= 0) {
    close(held);
  }
  return moved;
}

// Gives what holds toFile's name a second name under the aside names, by a
// hard link, so that toFile's name keeps it until something is renamed over
// it; *aside gets that name. 0 or the errno value (hard links refused: some
// FUSE and FAT-like file systems, another user's file under
// protected_hardlinks). *identity, the status of what toFile's name held
// before, becomes what later checks are to know the aside by: where the
// link changed the identity that lstat reports (overlayfs copies a
// lower-layer file with a second name up, and both names then show a new
// inode), the file the aside and toFile's name both hold right after it.
// Anything else under the aside's name then is not this move's: *identity
// stays, and the aside is left alone.
int LinkAside(const File& toFile, ByteArray* aside, struct stat* identity) {
  const ByteArray to = toFile.getFullPathNameUtf8();
  const int linked = PlaceBeside(to.constData(), toFile, ".aside", LinkToFreeName, aside);
  struct stat named;
  struct stat target;
  if (linked == 0 && lstat(aside->constData(), &named) == 0 && !SameFile(named, *identity) &&
      lstat(to.constData(), &target) == 0 && SameFile(named, target)) {
    *identity = named;
  }
  return linked;
}

// Whether `id` has a mapping in this process's user namespace, by its map
// (/proc/self/uid_map or gid_map: lines of inside id, outside id, count,
// at most 340 of them); false where the map cannot be read.
bool IdMapped(const char* map, unsigned long id) {
  FILE* f = fopen(map, "re");
  if (f == nullptr) return false;
  unsigned long inside;
  unsigned long outside;
  unsigned long count;
  bool mapped = false;
  while (!mapped && fscanf(f, "%lu %lu %lu", &inside, &outside, &count) == 3) {
    mapped = id >= inside && id - inside < count;
  }
  fclose(f);
  return mapped;
}

// The id the kernel shows for every user (or group) that this process's
// user namespace does not map, from `sysctl` (/proc/sys/kernel/overflowuid
// or overflowgid); 65534, the kernel's default, where it cannot be read.
unsigned long OverflowId(const char* sysctl) {
  unsigned long id = 65534;
  FILE* f = fopen(sysctl, "re");
  if (f == nullptr) return id;
  unsigned long read;
  if (fscanf(f, "%lu", &read) == 1) id = read;
  fclose(f);
  return id;
}

// Whether this process may remove any name of `file` in a sticky folder, as
// root may: it holds CAP_FOWNER, and the file's owner and group are mapped
// in its user namespace (root of a namespace of its own has no power over
// the files of users it does not map). An owner or group shown as the
// overflow id counts as unmapped, even where the map holds that id: the
// files of every unmapped user show it. Where the maps cannot be read or
// capget is refused, nobody may.
bool MayOverrideOwnerOf(const struct stat& file) {
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0 &&
         file.st_uid != OverflowId("/proc/sys/kernel/overflowuid") &&
         file.st_gid != OverflowId("/proc/sys/kernel/overflowgid") && IdMapped("/proc/self/uid_map", file.st_uid) &&
         IdMapped("/proc/self/gid_map", file.st_gid);
}

// Whether the sticky rule lets this process remove again a name of the
// file `file` that it gives it in `folder`: the folder is not sticky, it or
// the file belongs to us, or we may override the file's owner (root).
// Otherwise a second name given to the file there might be ours to make
// but not to remove. A process whose own uid shows as the overflow id owns
// nothing by that id: it stands for every user the namespace does not map.
bool StickyRuleAllows(const char* folder, const struct stat& file) {
  struct stat st;
  if (stat(folder, &st) != 0) return false;
  if ((st.st_mode & S_ISVTX) == 0) return true;
  const uid_t us = geteuid();
  const bool ownsByUid = us != OverflowId("/proc/sys/kernel/overflowuid");
  return (ownsByUid && (st.st_uid == us || file.st_uid == us)) || MayOverrideOwnerOf(file);
}

// Removes what went aside (was) only while the aside name holds it; 0 or
// the errno value of the removal.
int RemoveAside(const char* aside, const struct stat& was) {
  struct stat now;
  if (lstat(aside, &now) != 0 || !SameFile(now, was)) return 0;
  return (S_ISDIR(was.st_mode) ? rmdir(aside) : unlink(aside)) == 0 ? 0 : errno;
}

// Whether folder's listing can be read.
bool CanList(const char* folder) {
  DIR* d = opendir(folder);
  if (d == nullptr) return false;
  closedir(d);
  return true;
}

// rename(from, to). Where rename cannot replace what holds `to` (an empty
// folder at the target of a file, a file at the target of a folder), that
// is renamed aside in its own folder under a free name (".<name>.aside",
// numbered), from is renamed into its place, and the aside is removed only
// then. When a step fails, what moved is renamed back and nothing is
// deleted: the kernel's checks (permissions, the sticky rule) come at the
// first rename, before anything has changed. A folder that is not empty is
// never replaced. Only rename is needed, so this holds on every file system
// that can rename; one that cannot rename the folder at all (EXDEV within
// one folder: a folder of overlayfs's lower layer) has from renamed beside
// it first (".<name>.moving", numbered), the empty folder removed only
// then and from renamed into its place; should that last rename fail, from
// goes back and the folder is made again. 0 or the errno
// value; *acrossDevices tells that from and to lie on different file
// systems (the first rename's EXDEV).
int RenameOver(const File& fromFile, const File& toFile, bool* acrossDevices) {
  *acrossDevices = false;
  const ByteArray from = fromFile.getFullPathNameUtf8();
  const ByteArray to = toFile.getFullPathNameUtf8();
  if (rename(from.constData(), to.constData()) == 0) return 0;
  const int error = errno;
  if (error == EXDEV) *acrossDevices = true;
  if (error != EISDIR && error != ENOTDIR) return error;
  struct stat source;
  struct stat target;
  // ENOTDIR may also come from a folder on the target's path being a file.
  if (lstat(from.constData(), &source) != 0 || lstat(to.constData(), &target) != 0 ||
      S_ISDIR(source.st_mode) == S_ISDIR(target.st_mode)) {
    return error;
  }
  const bool folder = S_ISDIR(target.st_mode);
  if (folder && !FolderLooksEmpty(to.constData())) return ENOTEMPTY;
  ByteArray aside;
  // Where the rename aside gives the target another identity, `target`
  // becomes that.
  const int moved = PutAside(toFile, &aside, &target);
  if (moved == EXDEV && folder) {
    // from goes beside the folder first, so that its rename into that
    // folder (and its checks) is done while the folder still stands; it
    // goes back should a later step fail.
    ByteArray staged;
    const int stagedError = RenameBeside(from.constData(), toFile, ".moving", &staged);
    if (stagedError != 0) return stagedError;
    if (rmdir(to.constData()) != 0) {
      const int failed = errno;
      RenameToFreeName(staged.constData(), from.constData());
      return failed;
    }
    if (rename(staged.constData(), to.constData()) == 0) return 0;
    const int failed = errno;
    RenameToFreeName(staged.constData(), from.constData());
    mkdir(to.constData(), target.st_mode & 07777);
    return failed;
  }
  if (moved != 0) return moved;
  const int held = Hold(from.constData(), source);
  if (rename(from.constData(), to.constData()) != 0) {
    const int failed = errno;
    if (held >= 0) close(held);
    RenameToFreeName(aside.constData(), to.constData());
    return failed;
  }
  KnowAgain(held, to.constData(), &source);
  const int failed = RemoveAside(aside.constData(), target);
  if (failed == 0) return 0;
  if (NameHolds(to.constData(), source) && RenameToFreeName(to.constData(), from.constData()) == 0) {
    RenameToFreeName(aside.constData(), to.constData());
  }
  return failed;
}

// Removes the source of a move. A file we wrote (written >= 0) is removed
// only while its name still holds it; once it holds something else there is
// nothing of ours left to remove.
bool RemoveSource(const File& source, int written) {
  if (written < 0) return source.deleteFile();
  if (!privt::holdsFile(source, written)) return true;
  const ByteArray path = source.getFullPathNameUtf8();
  return unlink(path.constData()) == 0;
}

// The last steps of a move across file systems where a hard link `aside`
// was made of what the target held (`old`, the identity LinkAside gives
// it): the complete copy (`temp`, open at fd and described by `copy`) is
// renamed over the target in one step, so the target's name always holds
// the old file or the copy; then the source is removed, and the aside last.
// Should the source stay, the aside is renamed back over the copy, again in
// one step, and the move fails having changed nothing. The aside is removed
// or renamed back only while it holds `old`: a file renamed onto its name
// meanwhile stays there. Should the source stay then, the old file cannot
// be put back: the move fails with the source whole and the copy at the
// target.
bool ReplaceKeepingALink(const File& source, const File& target, const File& temp, int fd, const struct stat& copy,
                         const struct stat& old, const ByteArray& aside, int written) {
  const ByteArray tempPath = temp.getFullPathNameUtf8();
  const ByteArray to = target.getFullPathNameUtf8();
  if (rename(tempPath.constData(), to.constData()) != 0) {
    privt::removeIfStillOurs(temp, fd);
    // The aside is only a second name while the target holds the same file.
    if (NameHolds(to.constData(), old)) RemoveAside(aside.constData(), old);
    return false;
  }
  // Another file took our copy's name before the rename: whatever the
  // target holds now is not ours to delete, and the source stays (and so
  // does the aside, the only name left of what the target held).
  if (!NameHolds(to.constData(), copy)) return false;
  if (!RemoveSource(source, written)) {
    if (NameHolds(to.constData(), copy) && NameHolds(aside.constData(), old)) {
      rename(aside.constData(), to.constData());
    }
    return false;
  }
  RemoveAside(aside.constData(), old);
  return true;
}

// A move across file systems: the source (a regular file, links followed)
// is copied into a file of our own beside the target, which is renamed over
// the target once complete, and the source is removed. The copy's name is
// created exclusively, so a file or link that already holds one is passed
// over, never deleted or followed, and the copy is written through the
// descriptor its creation returned. It stays private to its owner until it
// is complete and then takes the source's permission bits, which a rename
// would have kept (or keeps its own where chmod is refused, when those are
// no wider). The rename is checked: the target must then hold our
// copy, or the move fails and the source stays. A folder cannot be carried
// this way: the move fails with nothing deleted.
bool MoveAcross(const File& source, const File& target, int written) {
  if (!source.hasWriteAccess()) return false;
  struct stat st;
  if (!StatPath(source, &st) || !S_ISREG(st.st_mode)) return false;
  int fd = -1;
  const File temp =
      privt::createFirstFreeFile(target.getParentDirectory(), privt::nameBeside(target, ".moving"), String(), false,
                                 0600, &fd);
  if (temp.getFullPathName().isEmpty()) return false;
  FileOutputStream out(temp, AdoptedDescriptor{fd}, 16384);
  const ByteArray from = source.getFullPathNameUtf8();
  const ByteArray tempPath = temp.getFullPathNameUtf8();
  const ByteArray to = target.getFullPathNameUtf8();
  struct stat copy;
  if (!out.isOpen() || fstat(fd, &copy) != 0) {
    privt::removeIfStillOurs(temp, fd);
    return false;
  }
  // Read from what the source's name holds now: a regular file, and the
  // very file we wrote where the source is ours.
  const int in = open(from.constData(), O_RDONLY | O_CLOEXEC);
  struct stat opened;
  struct stat ours;
  const bool readable = in >= 0 && fstat(in, &opened) == 0 && S_ISREG(opened.st_mode) &&
                        (written < 0 || (fstat(written, &ours) == 0 && SameFile(opened, ours)));
  const bool complete =
      readable && CopyDescriptor(in, opened.st_size, out) && privt::takeModeOrNarrower(fd, opened.st_mode & 0777);
  if (in >= 0) close(in);
  if (!complete || !NameHolds(tempPath.constData(), copy)) {
    privt::removeIfStillOurs(temp, fd);
    return false;
  }
  // What holds the target stays aside until the source is gone, and is put
  // back should the source stay: the move then changes nothing. A regular
  // file keeps the target's name meanwhile, a hard link holding it aside,
  // where links are allowed and we can remove that link again (in a sticky
  // folder: as root over the file, or as the owner of the folder or of the
  // file). Anything else is renamed aside first, and a folder that cannot
  // be renamed at all (overlayfs's lower layer; an empty one, as
  // RenameOver checks) is left to RenameOver.
  struct stat old;
  ByteArray aside;
  bool hasAside = false;
  // An empty folder that RenameOver removes, made again should the source
  // stay.
  bool folderRemoved = false;
  if (lstat(to.constData(), &old) == 0) {
    const ByteArray folder = target.getParentDirectory().getFullPathNameUtf8();
    if (S_ISREG(old.st_mode) && StickyRuleAllows(folder.constData(), old) && LinkAside(target, &aside, &old) == 0) {
      return ReplaceKeepingALink(source, target, temp, fd, copy, old, aside, written);
    }
    if (S_ISDIR(old.st_mode) && !FolderLooksEmpty(to.constData())) {
      privt::removeIfStillOurs(temp, fd);
      return false;
    }
    const int moved = PutAside(target, &aside, &old);
    hasAside = moved == 0;
    folderRemoved = moved == EXDEV && S_ISDIR(old.st_mode);
    if (moved != 0 && !folderRemoved) {
      privt::removeIfStillOurs(temp, fd);
      return false;
    }
  }
  // Renamed only while its name holds our copy.
  bool across = false;
  const int renamed = hasAside ? RenameToFreeName(tempPath.constData(), to.constData())
                               : RenameOver(temp, target, &across);
  if (renamed != 0) {
    privt::removeIfStillOurs(temp, fd);
    if (hasAside) RenameToFreeName(aside.constData(), to.constData());
    return false;
  }
  // Another file took our copy's name before the rename: whatever the
  // target holds now is not ours to delete, and the source stays (and so
  // does the aside, whose name the target now holds).
  if (!NameHolds(to.constData(), copy)) return false;
  // A folder whose listing cannot be read may not be empty: it is removed
  // before the source, and the move undone when it cannot be; should the
  // source then stay, an empty folder is made again in its place.
  if (hasAside && S_ISDIR(old.st_mode) && !CanList(aside.constData())) {
    if (RemoveAside(aside.constData(), old) != 0) {
      privt::removeIfStillOurs(target, fd);
      RenameToFreeName(aside.constData(), to.constData());
      return false;
    }
    hasAside = false;
    folderRemoved = true;
  }
  if (!RemoveSource(source, written)) {
    privt::removeIfStillOurs(target, fd);
    if (hasAside) RenameToFreeName(aside.constData(), to.constData());
    if (folderRemoved) mkdir(to.constData(), old.st_mode & 07777);
    return false;
  }
  if (hasAside) RemoveAside(aside.constData(), old);
  return true;
}

}  // namespace

namespace privt {

bool takeModeOrNarrower(int descriptor, mode_t mode) {
  if (fchmod(descriptor, mode) == 0) return true;
  struct stat st;
  return fstat(descriptor, &st) == 0 && (st.st_mode & 07777 & ~mode) == 0;
}

bool holdsFile(const File& file, int descriptor) {
  struct stat ours;
  if (descriptor < 0 || file.getFullPathName().isEmpty() || fstat(descriptor, &ours) != 0) return false;
  const ByteArray path = file.getFullPathNameUtf8();
  return NameHolds(path.constData(), ours);
}

String nameBeside(const File& target, const char* suffix) {
  const ssize room = longestNameIn(target.getParentDirectory()) - kNumberingBytes - 1 - static_cast<ssize>(strlen(suffix));
  String name = Latin(".");
  name.append(cutNameToBytes(target.getFileName(), room));
  name.append(Latin(suffix));
  return name;
}

namespace {

// Gives the unnamed file open at fd the first free name of
// ChildNameSequence(folder, prefix): linked in through /proc, or by its
// descriptor where /proc is missing (a privilege then). The null File when
// it cannot be named.
File NameUnnamedFile(int fd, const File& folder, const String& prefix) {
  char proc[64];
  snprintf(proc, sizeof(proc), "/proc/self/fd/%d", fd);
  ChildNameSequence names(folder, prefix, String(), false);
  for (int i = 0; i < 1000; ++i) {
    const File name = names.next();
    const ByteArray path = name.getFullPathNameUtf8();
    if (linkat(AT_FDCWD, proc, AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0) return name;
    if (errno == EEXIST) continue;
    if (linkat(fd, "", AT_FDCWD, path.constData(), AT_EMPTY_PATH) == 0) return name;
    if (errno != EEXIST) return File();
  }
  return File();
}

// Copies the whole file open at `in` (from its start) to out and syncs it.
bool CopyFromStart(int in, FileOutputStream& out) {
  struct stat st;
  return fstat(in, &st) == 0 && lseek(in, 0, SEEK_SET) == 0 && CopyDescriptor(in, st.st_size, out);
}

// Renames the copy `temp` (open at `ours`, which is closed here) over
// target once `written`, and only while its name holds it; true when the
// target then holds it. A copy that is not renamed is removed while its
// name holds it.
bool NameCopy(const File& temp, const File& target, int ours, bool written) {
  const ByteArray tempPath = temp.getFullPathNameUtf8();
  const ByteArray to = target.getFullPathNameUtf8();
  struct stat copy;
  bool across = false;
  const bool named = !temp.getFullPathName().isEmpty();
  bool ok = written && named && fstat(ours, &copy) == 0 && NameHolds(tempPath.constData(), copy) &&
            RenameOver(temp, target, &across) == 0;
  if (ok) {
    // Another file took the copy's name before the rename: what the target
    // holds now is not ours.
    ok = NameHolds(to.constData(), copy);
  } else if (named) {
    removeIfStillOurs(temp, ours);
  }
  if (ours >= 0) close(ours);
  return ok;
}

}  // namespace

bool replaceWithCopy(const File& target, const std::function<bool(FileOutputStream&)>& write) {
  const File folder = target.getParentDirectory();
  const String prefix = nameBeside(target, ".copying");
  const ByteArray folderPath = folder.getFullPathNameUtf8();
  // Created with mode 0644 as the umask and the folder's default ACL make
  // it, and never changed after: a chmod would override the ACL, and some
  // file systems refuse it. Where the file system offers unnamed files the
  // copy gets its name (".<name>.copying") only once complete, so nobody
  // reads it half-written; elsewhere it is written under that name.
  int fd = open(folderPath.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  const bool unnamed = fd >= 0;
  File temp;
  if (!unnamed) {
    temp = createFirstFreeFile(folder, prefix, String(), false, 0644, &fd);
    if (temp.getFullPathName().isEmpty()) return false;
  }
  // Kept open for the checks of the names: the stream closes its own.
  // Without it a named copy could not be checked later: it goes now.
  int ours = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (ours < 0) {
    if (!unnamed) removeIfStillOurs(temp, fd);
    close(fd);
    return false;
  }
  bool written;
  {
    FileOutputStream out(unnamed ? target : temp, AdoptedDescriptor{fd}, 16384);
    written = out.isOpen() && write(out);
  }
  if (written && unnamed) {
    temp = NameUnnamedFile(ours, folder, prefix);
    if (temp.getFullPathName().isEmpty()) {
      // It cannot be named (no /proc, no privilege): its bytes go into a
      // named copy.
      int named = -1;
      temp = createFirstFreeFile(folder, prefix, String(), false, 0644, &named);
      if (!temp.getFullPathName().isEmpty()) {
        const int kept = fcntl(named, F_DUPFD_CLOEXEC, 0);
        if (kept < 0) removeIfStillOurs(temp, named);
        {
          FileOutputStream out(temp, AdoptedDescriptor{named}, 16384);
          written = kept >= 0 && CopyFromStart(ours, out);
        }
        close(ours);
        ours = kept;
      }
    }
  }
  return NameCopy(temp, target, ours, written);
}

bool moveFile(const File& source, const File& target, int written) {
  if (source == target) return true;
  if (!source.exists()) return false;
  // The same entry under another path (a folder alias, two mounts of one
  // folder), or a link that names the target: nothing moves and the result
  // is false. A rename would put the link over the very file it names (a
  // link to itself, the bytes gone); across two mounts the copy would
  // replace the file and then delete it as the source.
  if (SameEntry(source, target) || LinkNamesEntry(source, target)) return false;
  if (written >= 0 && !holdsFile(source, written)) return false;
  const ByteArray from = source.getFullPathNameUtf8();
  const ByteArray to = target.getFullPathNameUtf8();
  struct stat named;
  struct stat at;
  if (lstat(from.constData(), &named) == 0 && !S_ISDIR(named.st_mode) && lstat(to.constData(), &at) == 0 &&
      SameFile(named, at)) {
    // Two names of one file (a hard link at the target): rename would keep
    // both. Removing the source's name leaves the target's alone, with the
    // bytes, as deleting the target and renaming would.
    return unlink(from.constData()) == 0;
  }
  // A file over a file: one atomic rename, nothing deleted first.
  bool across = false;
  if (RenameOver(source, target, &across) == 0) return written < 0 || holdsFile(target, written);
  if (!across) return false;
  return MoveAcross(source, target, written);
}

}  // namespace privt

// Constant-initialised (null) so that the start-up's value, written before
// this file's own initialisation runs, is not overwritten by it; never
// destroyed, so that threads still running while the process exits, and
// destructors of other static objects, go on reading "/".
namespace {
NoDestructor<String> separatorText;
}  // namespace
String& File::separatorString = *separatorText;

Result Result::fail(const String& message) {
  Result r;
  r.message_ = message.isEmpty() ? Latin("Unknown Error") : message;
  return r;
}

Result getResultForErrno() { return Result::fail(ErrnoText(errno)); }

File::File(const String& path) : path_(parseAbsolutePath(path)) {}

File& File::operator=(const String& path) {
  path_ = parseAbsolutePath(path);
  return *this;
}

File File::fromUtf8(const char* path) { return File(FromUtf8(path)); }

File File::createFileWithoutCheckingPath(const String& path) {
  File f;
  f.path_ = path;
  return f;
}

ByteArray File::getFullPathNameUtf8() const {
  if (path_.isEmpty()) return ByteArray("");
  return privt::nameToBytes(path_);
}

File File::getHomeDirectory() {
  const char* home = getenv("HOME");
  if (home == nullptr || *home == 0) {
    std::string fromAccount;
    if (vk_account_home(getuid(), &fromAccount)) return File(privt::nameFromBytes(fromAccount.c_str()));
    return File();
  }
  return File(privt::nameFromBytes(home));
}

String File::parseAbsolutePath(const String& p) {
  if (p.isEmpty()) return p;
  String path = p;
  if (p.at(0) == UnicodeChar('~')) {
    if (p.size() == 1 || p.at(1) == kSlash) {
      path = getHomeDirectory().getFullPathName();
      path.append(p.mid(1));
    } else {
      const ssize slash = p.indexOf(kSlash);
      const String user = p.mid(1, slash < 0 ? -1 : slash - 1);
      ByteArray name = user.toUtf8();
      std::string home;
      if (vk_account_home_by_name(name.constData(), &home)) {
        path = addTrailingSeparator(privt::nameFromBytes(home.c_str()));
        if (slash >= 0) path.append(p.mid(slash + 1));
      }
    }
  } else if (p.at(0) != kSlash) {
    return getCurrentWorkingDirectory().getChildFile(p).getFullPathName();
  }
  return WithoutTrailingSeparators(path);
}

String File::addTrailingSeparator(const String& path) {
  if (!path.isEmpty() && path.at(path.size() - 1) == kSlash) return path;
  String r = path;
  r.append(kSlash);
  return r;
}

bool File::isAbsolutePath(const String& path) {
  return !path.isEmpty() && (path.at(0) == kSlash || path.at(0) == UnicodeChar('~'));
}

File File::getCurrentWorkingDirectory() {
  char stackBuf[1024];
  if (getcwd(stackBuf, sizeof(stackBuf) - 1) != nullptr) return File(privt::nameFromBytes(stackBuf));
  for (size_t size = 4096; errno == ERANGE && size <= (1u << 20); size += 1024) {
    std::unique_ptr<char[]> heap(new char[size]);
    if (getcwd(heap.get(), size - 1) != nullptr) return File(privt::nameFromBytes(heap.get()));
  }
  return File();
}

namespace {

// rel below base, its leading "./" and "../" steps taken; the rest is joined
// as written.
File JoinRelative(const String& basePath, const String& rel) {
  String base = basePath;
  ssize cursor = 0;
  const UnicodeChar dot('.');
  while (cursor < rel.size() && rel.at(cursor) == dot) {
    const bool hasNext = cursor + 1 < rel.size();
    if (hasNext && rel.at(cursor + 1) == dot && (cursor + 2 >= rel.size() || rel.at(cursor + 2) == kSlash)) {
      const ssize last = base.lastIndexOf(kSlash);
      if (last >= 0) base = base.left(last);
      cursor += cursor + 2 < rel.size() ? 3 : 2;
    } else if (hasNext && rel.at(cursor + 1) == kSlash) {
      cursor += 2;
    } else {
      break;
    }
  }
  String joined = File::addTrailingSeparator(base);
  joined.append(rel.mid(cursor));
  return File::createFileWithoutCheckingPath(File::parseAbsolutePath(joined));
}

}  // namespace

File File::getChildFile(const String& rel) const {
  if (!rel.isEmpty() && (rel.at(0) == UnicodeChar('~') || rel.at(0) == kSlash)) return File(rel);
  return JoinRelative(path_, rel);
}

namespace privt {

File childNamed(const File& folder, const String& name) {
  if (name.isEmpty()) return folder;
  String joined = File::addTrailingSeparator(folder.getFullPathName());
  joined.append(name);
  return File::createFileWithoutCheckingPath(WithoutTrailingSeparators(joined));
}

File linkTextIn(const File& folder, const String& text) {
  if (!text.isEmpty() && text.at(0) == kSlash) return File(text);
  return JoinRelative(folder.getFullPathName(), text);
}

}  // namespace privt

String File::getPathUpToLastSlash() const {
  const ssize last = path_.lastIndexOf(kSlash);
  if (last > 0) return path_.left(last);
  if (last == 0) return String(kSlash);
  return path_;
}

File File::getParentDirectory() const { return createFileWithoutCheckingPath(getPathUpToLastSlash()); }
File File::getSiblingFile(const String& name) const { return getParentDirectory().getChildFile(name); }

String File::getFileName() const { return path_.mid(path_.lastIndexOf(kSlash) + 1); }

String File::getFileNameWithoutExtension() const {
  const ssize start = path_.lastIndexOf(kSlash) + 1;
  const ssize lastDot = path_.lastIndexOf(UnicodeChar('.'));
  if (lastDot > start) return path_.mid(start, lastDot - start);
  return path_.mid(start);
}

String File::getFileExtension() const {
  const ssize lastDot = path_.lastIndexOf(UnicodeChar('.'));
  if (lastDot > path_.lastIndexOf(kSlash)) return path_.mid(lastDot);
  return String();
}

bool File::isAChildOf(const File& parent) const {
  if (parent.path_.isEmpty()) return false;
  const String ours = getPathUpToLastSlash();
  if (parent.path_ == ours) return true;
  if (parent.path_.size() >= ours.size()) return false;
  return getParentDirectory().isAChildOf(parent);
}

String File::getRelativePathFrom(const File& dir) const {
  String thisPath = path_;
  ssize n = thisPath.size();
  while (n > 0 && thisPath.at(n - 1) == kSlash) --n;
  thisPath = thisPath.left(n);
  const String dirPath =
      addTrailingSeparator(dir.existsAsFile() ? dir.getParentDirectory().path_ : dir.path_);
  ssize common = 0;
  ssize i = 0;
  while (i < thisPath.size() && i < dirPath.size() && thisPath.at(i) == dirPath.at(i)) {
    ++i;
    if (thisPath.at(i - 1) == kSlash) common = i;
  }
  if (common == 0 || (common == 1 && thisPath.size() > 1 && thisPath.at(1) == kSlash)) return path_;
  ssize ups = 0;
  for (ssize k = common; k < dirPath.size(); ++k) {
    if (dirPath.at(k) == kSlash) ++ups;
  }
  String result;
  for (ssize k = 0; k < ups; ++k) result.append(Latin1String("../"));
  result.append(thisPath.mid(common));
  return result;
}

bool File::exists() const {
  if (path_.isEmpty()) return false;
  ByteArray p = getFullPathNameUtf8();
  return access(p.constData(), F_OK) == 0;
}

bool File::existsAsFile() const { return exists() && !isDirectory(); }

bool File::isDirectory() const {
  if (path_.isEmpty()) return true;
  struct stat st;
  if (!StatPath(*this, &st)) return false;
  return S_ISDIR(st.st_mode);
}

long long File::getSize() const {
  struct stat st;
  return StatPath(*this, &st) ? static_cast<long long>(st.st_size) : 0;
}

Time File::getLastModificationTime() const {
  struct stat st;
  return Time(StatPath(*this, &st) ? static_cast<long long>(st.st_mtime) * 1000 : 0);
}

Result File::createDirectory() const {
  if (isDirectory()) return Result::ok();
  const File parent = getParentDirectory();
  if (parent == *this) return Result::fail(Latin("Cannot create parent directory"));
  Result r = parent.createDirectory();
  if (r.failed()) return r;
  ByteArray p = getFullPathNameUtf8();
  if (mkdir(p.constData(), 0777) != 0) return getResultForErrno();
  return Result::ok();
}

Result File::create() const {
  if (exists()) return Result::ok();
  const File parent = getParentDirectory();
  if (parent == *this) return Result::fail(Latin("Cannot create parent directory"));
  Result r = parent.createDirectory();
  if (r.failed()) return r;
  FileOutputStream out(*this, 8);
  return out.getStatus();
}

bool File::deleteFile() const {
  if (!exists()) return true;
  ByteArray p = getFullPathNameUtf8();
  return (isDirectory() ? rmdir(p.constData()) : remove(p.constData())) == 0;
}

bool File::copyInternal(const File& target) const {
  FileInputStream in(*this);
  // A new file, renamed over whatever holds the name (a link included) once
  // complete: the copy is never written through anything that stood or
  // appears there, and a copy that fails leaves the target as it was.
  return privt::replaceWithCopy(target, [&](FileOutputStream& out) { return CopyAll(in, out, *this); });
}

bool File::copyFileTo(const File& target) const {
  if (*this == target) return true;
  if (path_.isEmpty() || !exists()) return false;
  // The same entry under another path, or the file a link given as the
  // source names: as for equal paths, nothing to do. A hard link at the
  // target is replaced like any other target, so the copy is a file of its
  // own.
  if (SameEntry(*this, target) || ReadsEntry(*this, target)) return true;
  return copyInternal(target);
}

bool File::moveFileTo(const File& target) const { return privt::moveFile(*this, target, -1); }

FileInputStream* File::createInputStream() const {
  std::unique_ptr<FileInputStream> in(new FileInputStream(*this));
  return in->isOpen() ? in.release() : nullptr;
}

FileOutputStream* File::createOutputStream(size_t bufferSize) const {
  std::unique_ptr<FileOutputStream> out(new FileOutputStream(*this, bufferSize));
  return out->isOpen() ? out.release() : nullptr;
}

bool File::operator==(const File& o) const { return path_ == o.path_; }
bool File::operator<(const File& o) const { return path_ < o.path_; }

}  // namespace VKX

// ---- further name operations and file-system queries ----

namespace VKX {
namespace {

const char kIllegalPathCharacters[] = "\"#@,;:<>*^|?";
const char kIllegalFileCharacters[] = "\"#@,;:<>*^|?\\/";

String RemoveAll(const String& text, const char* set) {
  String out;
  for (ssize i = 0; i < text.size(); ++i) {
    const unsigned short u = text.at(i).ucs;
    if (u < 128 && strchr(set, static_cast<char>(u)) != nullptr) continue;
    out.append(text.at(i));
  }
  return out;
}

String LinkText(const String& path) {
  char buf[8194];
  ByteArray p = privt::nameToBytes(path);
  const ssize_t n = readlink(p.constData(), buf, 8192);
  if (n <= 0) return String();
  return privt::nameFromBytes(buf, n);
}

bool StatFsNear(File f, struct statfs* result) {
  for (int i = 0; i < 5 && !f.exists(); ++i) f = f.getParentDirectory();
  ByteArray p = f.getFullPathNameUtf8();
  return statfs(p.constData(), result) == 0;
}

}  // namespace

bool File::hasFileExtension(const String& suffixes) const {
  if (suffixes.isEmpty()) return path_.lastIndexOf(UnicodeChar('.')) <= path_.lastIndexOf(kSlash);
  const ssize semi = suffixes.indexOf(UnicodeChar(';'));
  if (semi >= 0) {
    return hasFileExtension(suffixes.left(semi).trimEnd()) ||
           hasFileExtension(suffixes.mid(semi + 1).trimStart());
  }
  if (!path_.endsWith(suffixes, CaseInsensitive)) return false;
  if (suffixes.at(0) == UnicodeChar('.')) return true;
  const ssize before = path_.size() - suffixes.size() - 1;
  return before >= 0 && path_.at(before) == UnicodeChar('.');
}

File File::withFileExtension(const String& extension) const {
  if (path_.isEmpty()) return File();
  String name = getFileName();
  const ssize dot = name.lastIndexOf(UnicodeChar('.'));
  if (dot >= 0) name = name.left(dot);
  if (!extension.isEmpty() && extension.at(0) != UnicodeChar('.')) name.append(UnicodeChar('.'));
  name.append(extension);
  return privt::childNamed(getParentDirectory(), name);
}

bool File::isHidden() const {
  const String name = getFileName();
  return !name.isEmpty() && name.at(0) == UnicodeChar('.');
}

String File::createLegalPathName(const String& text) {
  String drive;
  String rest = text;
  if (text.size() > 1 && text.at(1) == UnicodeChar(':')) {
    drive = text.left(2);
    rest = text.mid(2);
  }
  String out = drive;
  out.append(RemoveAll(rest, kIllegalPathCharacters));
  return out.left(1024);
}

String File::createLegalFileName(const String& text) {
  String s = RemoveAll(text, kIllegalFileCharacters);
  const ssize len = s.size();
  if (len <= 128) return s;
  const ssize lastDot = s.lastIndexOf(UnicodeChar('.'));
  const ssize bound = len - 12 > 0 ? len - 12 : 0;
  if (lastDot > bound) {
    String out = s.left(128 - (len - lastDot));
    out.append(s.mid(lastDot));
    return out;
  }
  return s.left(128);
}

String File::descriptionOfSizeInBytes(long long bytes) {
  if (bytes == 1) return Latin("1 byte");
  if (bytes < 1024) {
    String s = String::number(bytes);
    s.append(Latin1String(" bytes"));
    return s;
  }
  double value;
  const char* suffix;
  if (bytes < 1048576) {
    value = static_cast<double>(bytes) / 1024.0;
    suffix = " KB";
  } else if (bytes < 1073741824) {
    value = static_cast<double>(bytes) / 1048576.0;
    suffix = " MB";
  } else {
    value = static_cast<double>(bytes) / 1073741824.0;
    suffix = " GB";
  }
  String s;
  s.setNum(value, 'f', 1);
  s.append(Latin1String(suffix));
  return s;
}

bool File::setAsCurrentWorkingDirectory() const {
  ByteArray p = getFullPathNameUtf8();
  return chdir(p.constData()) == 0;
}

Time File::getLastAccessTime() const {
  struct stat st;
  return Time(StatPath(*this, &st) ? static_cast<long long>(st.st_atime) * 1000 : 0);
}

Time File::getCreationTime() const {
  struct stat st;
  return Time(StatPath(*this, &st) ? static_cast<long long>(st.st_ctime) * 1000 : 0);
}

bool File::setFileTimes(long long modification, long long access) const {
  if (modification == 0 && access == 0) return false;
  struct stat st;
  if (!StatPath(*this, &st)) return false;
  struct utimbuf times;
  times.actime = access != 0 ? static_cast<time_t>(access / 1000) : st.st_atime;
  times.modtime = modification != 0 ? static_cast<time_t>(modification / 1000) : st.st_mtime;
  ByteArray p = getFullPathNameUtf8();
  return utime(p.constData(), &times) == 0;
}

bool File::setLastModificationTime(Time t) const { return setFileTimes(t.toMilliseconds(), 0); }
bool File::setLastAccessTime(Time t) const { return setFileTimes(0, t.toMilliseconds()); }

unsigned long long File::getFileIdentifier() const {
  struct stat st;
  return StatPath(*this, &st) ? static_cast<unsigned long long>(st.st_ino) : 0;
}

bool File::hasWriteAccess() const {
  if (exists()) {
    ByteArray p = getFullPathNameUtf8();
    return access(p.constData(), W_OK) == 0;
  }
  if (isDirectory()) return false;
  if (path_.contains(kSlash)) return getParentDirectory().hasWriteAccess();
  return false;
}

bool File::setFileReadOnlyInternal(bool readOnly) const {
  struct stat st;
  if (!StatPath(*this, &st)) return false;
  mode_t mode = st.st_mode & 0555;
  if (!readOnly) mode |= 0222;
  ByteArray p = getFullPathNameUtf8();
  return chmod(p.constData(), mode) == 0;
}

bool File::isLink() const { return !LinkText(path_).isEmpty(); }

File File::getLinkedTarget() const {
  const String target = LinkText(path_);
  return target.isEmpty() ? *this : privt::linkTextIn(getParentDirectory(), target);
}

bool File::loadFileAsData(ByteArray& destination) const {
  if (!existsAsFile()) return false;
  FileInputStream in(*this);
  if (!in.isOpen()) return false;
  return in.readIntoMemoryBlock(destination, -1) == getSize();
}

void File::readLines(StringList& lines) const {
  if (!existsAsFile()) return;
  FileInputStream in(*this);
  if (!in.isOpen()) return;
  const String text = in.readEntireStreamAsString();
  if (text.isEmpty()) return;
  ssize start = 0;
  for (ssize i = 0; i < text.size(); ++i) {
    const UnicodeChar c = text.at(i);
    if (c == UnicodeChar('\n') || c == UnicodeChar('\r')) {
      lines.append(text.mid(start, i - start));
      if (c == UnicodeChar('\r') && i + 1 < text.size() && text.at(i + 1) == UnicodeChar('\n')) ++i;
      start = i + 1;
    }
  }
  lines.append(text.mid(start));
}

namespace {

// Whether every byte written to out reached its file: the stream's status
// once its buffer is written and the file synced (flush); the bytes that
// landed stay either way. A pipe, terminal or device cannot be synced
// (fsync fails there whatever was written), so for those the writes alone
// count.
bool AllWritten(FileOutputStream& out, bool written) {
  struct stat st;
  if (StatPath(out.getFile(), &st) && !S_ISREG(st.st_mode)) {
    out.closeWithoutSync();
  } else {
    out.flush();
  }
  return written && out.getStatus().wasOk();
}

}  // namespace

bool File::appendData(const void* data, size_t count) const {
  if (count == 0) return true;
  FileOutputStream out(*this, 8192);
  if (!out.isOpen()) return false;
  const bool written = out.write(data, count);
  return AllWritten(out, written);
}

bool File::appendText(const String& text, bool asUtf16, bool writeByteOrderMark) const {
  FileOutputStream out(*this, 16384);
  if (!out.isOpen()) return false;
  const bool written = out.writeText(text, asUtf16, writeByteOrderMark);
  return AllWritten(out, written);
}

bool File::hasIdenticalContentTo(const File& other) const {
  if (*this == other) return true;
  if (getSize() != other.getSize() || !existsAsFile() || !other.existsAsFile()) return false;
  FileInputStream a(*this);
  FileInputStream b(other);
  if (!a.isOpen() || !b.isOpen()) return false;
  char bufA[4096];
  char bufB[4096];
  for (;;) {
    const long long na = a.read(bufA, sizeof(bufA));
    const long long nb = b.read(bufB, sizeof(bufB));
    if (na != nb) return false;
    if (na <= 0) return true;
    if (memcmp(bufA, bufB, static_cast<size_t>(na)) != 0) return false;
  }
}

long long File::getBytesFreeOnVolume() const {
  struct statfs fs;
  return StatFsNear(*this, &fs) ? static_cast<long long>(fs.f_bsize) * static_cast<long long>(fs.f_bavail) : 0;
}

long long File::getVolumeTotalSize() const {
  struct statfs fs;
  return StatFsNear(*this, &fs) ? static_cast<long long>(fs.f_bsize) * static_cast<long long>(fs.f_blocks) : 0;
}

void File::findFileSystemRoots(List<File>& roots) { roots.append(File(String(kSlash))); }

int vk_siginterrupt(int signal, int interrupt) {
  struct sigaction action;
  sigaction(signal, nullptr, &action);
  if (interrupt) {
    action.sa_flags &= ~SA_RESTART;
  } else {
    action.sa_flags |= SA_RESTART;
  }
  return sigaction(signal, &action, nullptr);
}

}  // namespace VKX
