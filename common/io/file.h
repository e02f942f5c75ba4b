// VKX::File: an absolute path value with name operations (parent, children,
// extension, relative paths), the file-system operations (existence, size,
// times, create, delete, copy, move, replace, trash, streams, volumes),
// directory contents, special locations and free names.
// VKX::Result: success, or a failure with its message.
//
// Values; copies share the path text. Name operations do not touch the disk.
// File-system operations lock nothing and are as safe across threads as the
// system calls they make. Paths reach the system as UTF-8; a name read from
// disk that is not UTF-8 keeps its bytes (name_bytes.h), so the File of a
// folder entry names that entry. Recursive operations never descend through
// a symbolic link (see README.md).
#ifndef COMMON_IO_FILE_H_
#define COMMON_IO_FILE_H_

#include <cstddef>

#include "common/global/flags.h"
#include "common/io/time.h"
#include "common/text/string.h"
#include "common/tools/byte_array.h"

namespace VKX {

class FileInputStream;
class FileOutputStream;
class StringList;
template <typename T>
class List;

class Result {
 public:
  Result() = default;
  static Result ok() { return Result(); }
  // An empty message becomes "Unknown Error".
  static Result fail(const String& message);
  bool wasOk() const { return message_.isEmpty(); }
  bool failed() const { return !wasOk(); }
  const String& getErrorMessage() const { return message_; }

 private:
  String message_;
};

// Result::fail with the strerror text of errno.
Result getResultForErrno();

class File {
 public:
  // The only path separator. `separator` is a constant; `separatorString` is
  // set by the library start-up (common/vkxcore) before main and never
  // released: any thread, and any static object's destructor, may read it
  // until the process has ended.
  static constexpr UnicodeChar separator{'/'};
  static String& separatorString;

  enum TypeOfFileToFind { wantDirectories = 1, wantFiles = 2, wantFilesAndDirectories = 3 };
  enum SpecialLocationType : int {
    homeFolder = 0,
    documentsFolder = 1,
    desktopFolder = 2,
    musicFolder = 3,
    videosFolder = 4,
    picturesFolder = 5,
    configFolder = 6,
    systemDataFolder = 7,
    systemDocumentsFolder = 8,
    tempFolder = 9,
    executableFile = 10,
    applicationFile = 11,
    launchedExecutableFile = 12,
    hostExecutableFile = 13,
    systemApplicationsFolder = 14,
  };

  File() = default;
  explicit File(const String& path);
  File& operator=(const String& path);  // parses like the constructor
  // Parses a UTF-8 path.
  static File fromUtf8(const char* path);
  static File createFileWithoutCheckingPath(const String& path);

  const String& getFullPathName() const { return path_; }
  // The path's bytes as the system takes them: UTF-8, with the bytes of a
  // name read from disk that is not UTF-8 as they were.
  ByteArray getFullPathNameUtf8() const;

  static String parseAbsolutePath(const String& path);
  static String addTrailingSeparator(const String& path);
  static bool isAbsolutePath(const String& path);
  static File getCurrentWorkingDirectory();
  static File getHomeDirectory();

  // A relativePath beginning with "~" or "/" is a path of its own (see
  // parseAbsolutePath); "./" and "../" steps are taken from this folder.
  File getChildFile(const String& relativePath) const;
  File getSiblingFile(const String& name) const;
  File getParentDirectory() const;
  String getFileName() const;
  String getFileNameWithoutExtension() const;
  String getFileExtension() const;  // with its dot; null when none
  String getRelativePathFrom(const File& directory) const;
  bool isAChildOf(const File& possibleParent) const;

  // Suffixes separated by ";" ("jpg; png"); an empty one asks for no extension.
  bool hasFileExtension(const String& suffixes) const;
  File withFileExtension(const String& extension) const;
  bool isHidden() const;
  static String createLegalPathName(const String& text);
  static String createLegalFileName(const String& text);
  static String descriptionOfSizeInBytes(long long bytes);
  bool setAsCurrentWorkingDirectory() const;
  static bool areFileNamesCaseSensitive() { return true; }

  // Special locations and free names (special_locations.cpp). A type above
  // 14 gives the null File.
  static File getSpecialLocation(SpecialLocationType type);
  // prefix + suffix, or the first free numbered form of it ("a2", "x1(2)"),
  // joined to this folder as written ("~a" is a file of this folder).
  File getNonexistentChildFile(const String& prefix, const String& suffix, bool bracketedNumbers = true) const;
  File getNonexistentSibling(bool bracketedNumbers = true) const;
  // Creates a new empty file "temp_<hex time><suffix>" (mode 0600) in the
  // temporary folder; the null File when none can be created.
  static File createTempFile(const String& suffix);

  // Directory contents through DirectoryIterator; the number of files added.
  int findChildFiles(List<File>& results, Flags<TypeOfFileToFind> types, bool recursive,
                     const String& pattern = String(UnicodeChar('*'))) const;
  int getNumberOfChildFiles(Flags<TypeOfFileToFind> types, const String& pattern = String(UnicodeChar('*'))) const;
  bool containsSubDirectories() const;

  bool exists() const;
  bool existsAsFile() const;
  bool isDirectory() const;  // true for the null File
  long long getSize() const;
  Time getLastModificationTime() const;
  Time getLastAccessTime() const;
  Time getCreationTime() const;  // the status-change time
  bool setLastModificationTime(Time t) const;
  bool setLastAccessTime(Time t) const;
  bool setCreationTime(Time) const { return false; }
  unsigned long long getFileIdentifier() const;
  bool hasWriteAccess() const;
  // Recursively: every entry below a folder except symbolic links.
  bool setReadOnly(bool readOnly, bool recursive = false) const;
  bool isLink() const;
  File getLinkedTarget() const;

  bool loadFileAsData(ByteArray& destination) const;
  // Appends the lines (breaks: LF, CR, CR LF) to lines.
  void readLines(StringList& lines) const;
  // True only when every byte reached the file (written and, for a regular
  // file, synced); bytes that landed before a failure stay.
  bool appendData(const void* data, size_t count) const;
  bool appendText(const String& text, bool asUtf16 = false, bool writeByteOrderMark = false) const;
  // Writes a new file beside this one, syncs it, gives it this file's mode
  // and renames it over this file. Where the file system refuses a chmod
  // the new file keeps its own mode (0600) if that is no wider, else this
  // file stays and the result is false. A count of 0 deletes the file.
  bool replaceWithData(const void* data, size_t count) const;
  bool replaceWithText(const String& text, bool asUtf16 = false, bool writeByteOrderMark = false) const;
  bool hasIdenticalContentTo(const File& other) const;
  long long getBytesFreeOnVolume() const;
  long long getVolumeTotalSize() const;
  // Label of the volume holding this file (by-label links or the blkid
  // cache); empty when unknown.
  String getVolumeLabel() const;
  int getVolumeSerialNumber() const { return 0; }
  static void findFileSystemRoots(List<File>& roots);
  bool isOnCDRomDrive() const;
  bool isOnHardDisk() const;
  bool isOnRemovableDrive() const;

  Result create() const;
  Result createDirectory() const;
  bool deleteFile() const;  // true when the file is gone afterwards
  // A folder with everything in it; a symbolic link is removed, not followed.
  bool deleteRecursively() const;
  // Into the freedesktop.org trash of the home volume ($XDG_DATA_HOME/Trash).
  bool moveToTrash() const;
  // Copies the tree below this folder into destination (links as links).
  bool copyDirectoryTo(const File& destination) const;
  // Replaces an existing target, a symbolic link there included (the link
  // itself, never what it points at), a hard link of this file or an empty
  // folder, with a new file created beside it with mode 0644 as the umask
  // and the target folder's default ACL make it (no chmod follows; unnamed
  // while it is written where the file system offers that) and renamed over
  // it once complete: a copy that fails leaves the target as it was. False
  // when this file is missing.
  // A target that is this very directory entry under another path (folder
  // alias, "./" steps, two mounts of one folder), or the file this file
  // names when it is a symbolic link, is left alone and the result is true,
  // as for an equal path.
  bool copyFileTo(const File& target) const;
  // rename; a file over a file is one atomic rename. An empty folder at the
  // target of a file, or a file at the target of a folder, is renamed aside
  // in its own folder under a free name, this file renamed into its place
  // and the aside deleted only then; when a step fails (permissions, the
  // sticky rule, a folder that is not empty) what moved is renamed back,
  // both are kept and the result is false. A hard link of this file at the
  // target leaves the target's name alone. Across file systems a regular
  // file that hasWriteAccess() is copied into a private file beside the
  // target, which takes this file's permission bits, is renamed over the
  // target (checked: the target must then hold that copy) and then this
  // file is deleted; a folder there cannot move and nothing is deleted. A
  // file at the target keeps its name until the copy replaces it in one
  // rename where a hard link can hold it aside meanwhile, and the link goes
  // once this file is deleted; should this file stay, the link is renamed
  // back over the copy. Both only while the link's name holds what the
  // target held, as known right after the link (its device and inode from
  // before, or those the target and the link then share); else the link
  // stays, and should this file stay the result is false with this file
  // whole and the copy at the target. In a sticky folder the link is made
  // only where this process could remove it again: as the folder's or the
  // file's owner (a uid shown as the overflow id owns nothing by it), or
  // as root over the file (CAP_FOWNER as capget reports it, the file's
  // owner and group mapped in this user namespace as /proc/self/uid_map and
  // gid_map say, neither shown as the overflow id); where capget is refused
  // or /proc cannot be read, root is root over no file. Where no link is
  // made (refused by the file system, left out under the sticky rule, a
  // folder or a symbolic link at the target) the target is renamed aside
  // instead and its name is empty until the copy arrives.
  // A target that is this very directory entry under another path (its
  // folder the same folder, its name the same name), or the entry this
  // file names when it is a symbolic link (directly, through further links
  // or folder aliases), is left alone and the result is false.
  bool moveFileTo(const File& target) const;

  // New streams owned by the caller, or null when the file cannot be opened.
  FileInputStream* createInputStream() const;
  FileOutputStream* createOutputStream(size_t bufferSize = 16384) const;

  bool operator==(const File& o) const;
  bool operator!=(const File& o) const { return !(*this == o); }
  bool operator<(const File& o) const;
  bool operator>(const File& o) const { return o < *this; }

 private:
  String getPathUpToLastSlash() const;
  bool setFileTimes(long long modification, long long access) const;
  bool setFileReadOnlyInternal(bool readOnly) const;
  bool copyInternal(const File& target) const;
  String path_;
};

// The program's argument vector when the host program sets it (nothing in
// the library does); read by getSpecialLocation(launchedExecutableFile).
extern const char* const* vk_argv;
extern int vk_argc;

// Clears SA_RESTART for signal when interrupt is non-zero, sets it otherwise;
// the result of the second sigaction.
int vk_siginterrupt(int signal, int interrupt);

}  // namespace VKX

#endif  // COMMON_IO_FILE_H_
