// Special locations and free names of VKX::File.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/io/file.h"
#include "common/io/file_stream.h"
#include "common/io/name_bytes.h"
#include "common/io/name_join.h"
#include "common/io/unique_names.h"
#include "common/platform/account.h"
#include "common/text/regular_expression.h"
#include "common/text/regular_expression_match.h"
#include "common/text/string_conversion.h"
#include "common/text/string_list.h"
#include "common/text/string_transform.h"
#include "common/text/unicode_char.h"

namespace VKX {

// While this is null or vk_argc is 0, launchedExecutableFile falls back to the running image.
const char* const* vk_argv = nullptr;
int vk_argc = 0;

namespace {

// A user-dirs file larger than this is not read.
constexpr long long kMaxUserDirsBytes = 64 * 1024;

String Latin(const char* s) { return String::fromLatin1_helper(s); }

bool IsQuote(UnicodeChar c) { return c == UnicodeChar('"') || c == UnicodeChar('\''); }

// Looks at one UTF-16 unit. ASCII is settled by range, the rest by the Unicode category Nd, so an
// Arabic-Indic digit counts too.
bool IsDecimalDigit(UnicodeChar c) {
  if (c.ucs < 0x80) return c.ucs >= '0' && c.ucs <= '9';
  return UnicodeChar::category(c.ucs) == UnicodeChar::Cat_Nd;
}

// The text between the brackets of "name(12)" is a number to continue from.
bool IsBracketNumber(const String& s) {
  // Shared by every thread (matching is thread-safe); kept to the end of the
  // process so late callers never meet a destroyed expression.
  static const RegularExpression* const digits = new RegularExpression(String::fromLatin1_helper("^[0-9]*$"));
  // The star also accepts empty brackets, so "name()" passes as a number.
  return digits->match(s).hasMatch();
}

// readlink writes no terminating zero, so its count is passed on as the length. A failure gives
// the empty string.
String ReadLinkText(const char* path) {
  char buf[PATH_MAX + 1];
  const ssize_t n = readlink(path, buf, PATH_MAX);
  if (n <= 0) return String();
  return privt::nameFromBytes(buf, n);
}

// /proc/self/exe names the running image wherever the library is linked;
// taken once and kept for the life of the process.
File ExecutableFile() {
  // Initialisation runs once even when threads race here. A failed read is kept too: later calls
  // then go on returning the empty File.
  static const String* const name = new String(ReadLinkText("/proc/self/exe"));
  return name->isEmpty() ? File() : File(*name);
}

// Returns the first entry for key, in file order, whose folder exists; an entry naming a missing
// folder does not end the search. An absent, oversized or non-regular config leaves no lines, and
// the fallback is returned without a check that it exists.
File ResolveXdgFolder(const char* key, const char* fallback) {
  const File config(Latin("~/.config/user-dirs.dirs"));
  StringList lines;
  // Only a regular file: the open of a FIFO under that name waits for a writer.
  struct stat st;
  if (stat(config.getFullPathNameUtf8().constData(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size <= kMaxUserDirsBytes) {
    config.readLines(lines);
  }
  // Taken through File, so that "$HOME" in a line becomes the same folder as "~".
  const String home = File(Latin("~")).getFullPathName();
  const String keyText = Latin(key);
  for (const String& line : lines) {
    String folder;
    if (!privt::xdgUserDirFromLine(line, keyText, home, &folder)) continue;
    const File f(folder);
    if (f.isDirectory()) return f;
  }
  return File(Latin(fallback));
}

struct XdgLocation {
  File::SpecialLocationType type;
  const char* key;
  const char* fallback;
};

const XdgLocation kXdgLocations[] = {
    {File::documentsFolder, "XDG_DOCUMENTS_DIR", "~"}, {File::desktopFolder, "XDG_DESKTOP_DIR", "~/Desktop"},
    {File::musicFolder, "XDG_MUSIC_DIR", "~"},         {File::videosFolder, "XDG_VIDEOS_DIR", "~"},
    {File::picturesFolder, "XDG_PICTURES_DIR", "~"},   {File::configFolder, "XDG_CONFIG_HOME", "~"},
};

struct FixedLocation {
  File::SpecialLocationType type;
  const char* path;
};

const FixedLocation kFixedLocations[] = {
    {File::systemDataFolder, "/var"},
    {File::systemDocumentsFolder, "/var"},
    {File::systemApplicationsFolder, "/usr"},
};

}  // namespace

namespace privt {

// Splits a bracketed number off the end of the prefix so that counting continues from it.
// "name(12)" gives the stem "name" and the number 12, so next() yields "name(12)" and then
// "name(13)". A prefix ending in a closing bracket turns brackets on whatever the caller asked;
// "name(x)" stays whole as the stem.
ChildNameSequence::ChildNameSequence(const File& folder, const String& prefix, const String& suffix,
                                     bool bracketedNumbers)
    : folder_(folder), prefix_(prefix), suffix_(suffix), stem_(prefix), bracketed_(bracketedNumbers) {
  if (prefix.trimmed().endsWith(UnicodeChar(')'))) {
    bracketed_ = true;
    const ssize open = prefix.lastIndexOf(UnicodeChar('('));
    const ssize close = prefix.lastIndexOf(UnicodeChar(')'));
    // A prefix that begins with its bracket, such as "(3)", is not split, since that would leave
    // an empty stem.
    if (open > 0 && close > open) {
      const String inside = prefix.mid(open + 1, close - open - 1);
      if (IsBracketNumber(inside)) {
        bool ok = false;
        const long long value = inside.toLongLong(&ok, 10);
        // Digits outside the int range count from 0: "name(99999999999)" is followed by "name(1)".
        number_ = ok && value >= INT_MIN && value <= INT_MAX ? value : 0;
        stem_ = prefix.left(open);
      }
    }
  }
  // A bare number after a digit would read as one longer number: "take1" would become "take12"
  // where "take1(2)" is meant.
  if (!stem_.isEmpty() && IsDecimalDigit(stem_.at(stem_.size() - 1))) bracketed_ = true;
}

// The first call gives the prefix unnumbered; later ones raise number_ before using it. Each call
// advances the sequence, whether or not the name was free.
File ChildNameSequence::next() {
  String name;
  if (first_) {
    first_ = false;
    name = prefix_;
  } else {
    ++number_;
    name = stem_;
    if (bracketed_) name.append(UnicodeChar('('));
    name.append(String::number(number_));
    if (bracketed_) name.append(UnicodeChar(')'));
  }
  name.append(suffix_);
  return childNamed(folder_, name);
}

// Equal stem and file name mean there is no extension to split off: ".hidden" stays whole, so its
// numbered sibling is ".hidden(2)".
void splitOwnName(const File& file, String* stem, String* extension) {
  *stem = file.getFileNameWithoutExtension();
  *extension = *stem == file.getFileName() ? String() : file.getFileExtension();
}

// pathconf gives -1 both on failure and where no limit is set; either way NAME_MAX applies. The
// limit counts bytes, not UTF-16 units.
ssize longestNameIn(const File& folder) {
  ByteArray path = folder.getFullPathNameUtf8();
  const long limit = pathconf(path.constData(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<ssize>(limit) : NAME_MAX;
}

// Adds up encoded sizes and stops before the character that would pass maxBytes, so a surrogate
// pair is never split. With maxBytes 4, "a" and two euro signs count 1 + 3 + 3 bytes and are cut
// after the first euro sign. An escaped byte counts as one.
String cutNameToBytes(const String& name, ssize maxBytes) {
  ssize bytes = 0;
  ssize i = 0;
  while (i < name.size()) {
    const ssize units = name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate() ? 2 : 1;
    const ssize more = nameToBytes(name.mid(i, units)).size();
    if (bytes + more > maxBytes) return name.left(i);
    bytes += more;
    i += units;
  }
  return name;
}

// The extension is served first and the stem gets the remaining bytes: with maxBytes 10,
// "recording" and ".flac" become "recor" and ".flac".
void cutNameToBytes(String* stem, String* extension, ssize maxBytes) {
  *extension = cutNameToBytes(*extension, maxBytes);
  *stem = cutNameToBytes(*stem, maxBytes - nameToBytes(*extension).size());
}

// Returns 0 or an errno value, so callers can tell a taken name (EEXIST) from a failure that
// another number would not cure. A caller that passes descriptor owns it and must close it; with
// null the empty file is closed and stays on disk.
int createNewPrivateFile(const File& file, mode_t mode, int* descriptor) {
  if (file.getFullPathName().isEmpty()) return ENOENT;
  ByteArray path = file.getFullPathNameUtf8();
  // O_EXCL makes the test and the creation one step, so two processes cannot both claim the name;
  // an existing symbolic link counts as taken, even a dangling one.
  const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  if (descriptor != nullptr) {
    *descriptor = fd;
  } else {
    close(fd);
  }
  return 0;
}

// Reads the umask from /proc because the umask call reports it only by setting it, which would
// affect the other threads meanwhile. A mask of 022 gives 0644.
mode_t finishedFileMode() {
  unsigned int mask = 077;
  if (FILE* status = fopen("/proc/self/status", "re")) {
    char line[256];
    while (fgets(line, sizeof(line), status) != nullptr) {
      // Lines that do not match leave mask at 077, so without an Umask line the result is 0600.
      if (sscanf(line, "Umask: %o", &mask) == 1) break;
    }
    fclose(status);
  }
  return static_cast<mode_t>(0644 & ~mask & 0777);
}

// Claims a name by creating it. Only EEXIST moves on to the next number; another error, or 1000
// taken names, gives the empty File.
File createFirstFreeFile(const File& folder, const String& prefix, const String& suffix, bool bracketedNumbers,
                         mode_t mode, int* descriptor) {
  ChildNameSequence names(folder, prefix, suffix, bracketedNumbers);
  for (int i = 0; i < 1000; ++i) {
    const File f = names.next();
    const int error = createNewPrivateFile(f, mode, descriptor);
    if (error == 0) return f;
    if (error != EEXIST) return File();
  }
  return File();
}

// unlink acts on whatever the path names now, so holdsFile is asked first about path and
// descriptor. The descriptor stays open for its owner.
void removeIfStillOurs(const File& file, int descriptor) {
  if (!holdsFile(file, descriptor)) return;
  ByteArray path = file.getFullPathNameUtf8();
  unlink(path.constData());
}

// With home "/home/u", the line XDG_MUSIC_DIR="$HOME/Music" gives "/home/u/Music". True means the
// line starts with key; the folder may still be empty, as when there is no "=". On false, folder
// is left untouched.
bool xdgUserDirFromLine(const String& line, const String& key, const String& home, String* folder) {
  String text = line.trimStart();
  if (key.isEmpty() || !text.startsWith(key)) return false;
  text.replace(Latin1String("$HOME"), home);
  const ssize equals = text.indexOf(UnicodeChar('='));
  String value = equals < 0 ? String() : text.mid(equals + 1).trimmed();
  if (!value.isEmpty() && IsQuote(value.at(0))) value = value.mid(1);
  if (!value.isEmpty() && IsQuote(value.at(value.size() - 1))) value.chop(1);
  *folder = value;
  return true;
}

}  // namespace privt

// The tables are searched before the switch, so a type listed in one never reaches it. A type
// found nowhere gives the empty File.
File File::getSpecialLocation(SpecialLocationType type) {
  for (const XdgLocation& x : kXdgLocations) {
    if (x.type == type) return ResolveXdgFolder(x.key, x.fallback);
  }
  for (const FixedLocation& f : kFixedLocations) {
    if (f.type == type) return File(Latin(f.path));
  }
  switch (type) {
    case homeFolder: {
      // A HOME set to the empty text gives the empty path.
      const char* home = getenv("HOME");
      if (home != nullptr) return File(privt::nameFromBytes(home));
      std::string dir;
      // Without HOME, the account of the real user id decides, not the effective one.
      if (vk_account_home(getuid(), &dir)) {
        return File(privt::nameFromBytes(dir.data(), static_cast<ssize>(dir.size())));
      }
      return File();
    }
    case tempFolder: {
      const File varTmp(Latin("/var/tmp"));
      if (varTmp.isDirectory()) return varTmp;
      const File tmp(Latin("/tmp"));
      if (tmp.isDirectory()) return tmp;
      return getCurrentWorkingDirectory();
    }
    case executableFile:
    case applicationFile:
      return ExecutableFile();
    case launchedExecutableFile:
      if (vk_argv != nullptr && vk_argc > 0 && vk_argv[0] != nullptr) return File(privt::nameFromBytes(vk_argv[0]));
      return ExecutableFile();
    case hostExecutableFile: {
      const File link(Latin("/proc/self/exe"));
      return link.isLink() ? link.getLinkedTarget() : ExecutableFile();
    }
    default:
      return File();
  }
}

// Creates nothing, so the name is free only at the moment of the check; createFirstFreeFile is the
// variant that claims it. The loop has no upper limit.
File File::getNonexistentChildFile(const String& prefix, const String& suffix, bool bracketedNumbers) const {
  privt::ChildNameSequence names(*this, prefix, suffix, bracketedNumbers);
  for (;;) {
    const File f = names.next();
    if (f.getFullPathName().isEmpty() || !f.exists()) return f;
  }
}

// A free path comes back unchanged. Otherwise the first candidate is normally the file's own,
// taken name, so "a.txt" leads to "a(2).txt".
File File::getNonexistentSibling(bool bracketedNumbers) const {
  if (!exists()) return *this;
  String stem;
  String extension;
  privt::splitOwnName(*this, &stem, &extension);
  return getParentDirectory().getNonexistentChildFile(stem, extension, bracketedNumbers);
}

File File::createTempFile(const String& suffix) {
  const File folder = getSpecialLocation(tempFolder);
  // A taken name moves on to the next number, as a later millisecond would.
  long long stamp = Time::currentTimeMillis();
  // Creation is itself the test for a free name, so the returned file already exists and is the
  // caller's to delete. The stamp is written in base 16: 16 gives "temp_10".
  for (int attempt = 0; attempt < 1000; ++attempt, ++stamp) {
    String name = Latin("temp_");
    name.append(String::number(stamp, 16));
    const File candidate = privt::childNamed(folder, name).withFileExtension(suffix);
    const int error = privt::createNewPrivateFile(candidate);
    if (error == 0) return candidate;
    if (error != EEXIST) return File();
  }
  return File();
}

}  // namespace VKX
