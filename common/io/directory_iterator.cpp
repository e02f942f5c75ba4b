/*
 * Walks a folder on demand, reading entries only until the next wanted one is found.
 * NativeIterator reads a single folder and describes its entries; DirectoryIterator filters them
 * by kind and wildcard and, when recursive, keeps a child iterator for the sub-folder it is
 * inside. Each step goes to the child first, and the walk resumes in its own folder once the child
 * is exhausted. The File enumerations at the end are built on such an iterator.
 */
#include "common/io/directory_iterator.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/io/directory_reader.h"
#include "common/io/name_bytes.h"
#include "common/text/string_conversion.h"
#include "common/text/string_transform.h"
#include "common/tools/list.h"

namespace VKX {
namespace {

const UnicodeChar kStar('*');

bool IsStar(const String& pattern) { return pattern.size() == 1 && pattern.at(0) == kStar; }

String Joined(const String& a, const String& b) {
  String r = a;
  r.append(b);
  return r;
}

}  // namespace

struct DirectoryIterator::NativeIterator::Private {
  std::unique_ptr<privt::DirectoryReader> reader;
  String folderPath;
  String pattern;
};

DirectoryIterator::NativeIterator::NativeIterator(const File& folder, const String& pattern) : d_(new Private) {
  d_->folderPath = File::addTrailingSeparator(folder.getFullPathName());
  d_->pattern = pattern;
  // An empty path leaves the reader null, and next() then reports nothing.
  if (!folder.getFullPathName().isEmpty()) {
    ByteArray path = folder.getFullPathNameUtf8();
    d_->reader.reset(new privt::DirectoryReader(path.constData()));
  }
}

DirectoryIterator::NativeIterator::NativeIterator(const NativeIterator& parent, const String& name,
                                                  const String& pattern)
    : d_(new Private) {
  d_->folderPath = File::addTrailingSeparator(Joined(parent.d_->folderPath, name));
  d_->pattern = pattern;
  // The sub-folder is opened through the parent's reader by its bare name, turned back into file
  // system bytes; folderPath only records the full path.
  if (parent.d_->reader) {
    ByteArray raw = privt::nameToBytes(name);
    d_->reader.reset(new privt::DirectoryReader(*parent.d_->reader, raw.constData()));
  }
}

// Defined here because unique_ptr needs the complete Private to delete it, and the header only
// declares that type.
DirectoryIterator::NativeIterator::~NativeIterator() = default;

bool DirectoryIterator::NativeIterator::next(String& name, bool* isDirectory, bool* isHidden, long long* size,
                                             Time* modified, Time* created, bool* isReadOnly, bool* isLink) {
  if (!d_->reader) return false;
  const bool all = IsStar(d_->pattern);
  ByteArray raw;
  struct stat st;
  while (d_->reader->next(raw, st)) {
    const String entry = privt::nameFromBytes(raw);
    if (!all && !entry.matchesWildcard(d_->pattern, CaseSensitive)) continue;
    // Taken before st is replaced by the target's data below; afterwards a working link could no
    // longer be recognised.
    const bool link = S_ISLNK(st.st_mode);
    struct stat target;
    // A link is described by what it points at; a dangling one by itself.
    if (link && fstatat(d_->reader->descriptor(), raw.constData(), &target, 0) == 0) st = target;
    name = entry;
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
    if (isHidden) *isHidden = entry.at(0) == UnicodeChar('.');
    if (size) *size = static_cast<long long>(st.st_size);
    // Time is given milliseconds; st_mtime counts whole seconds.
    if (modified) *modified = Time(static_cast<long long>(st.st_mtime) * 1000);
    if (created) *created = Time(static_cast<long long>(st.st_ctime) * 1000);
    // Read-only means that no write bit is set for owner, group or others: 0444 is, 0644 is not,
    // whoever asks.
    if (isReadOnly) *isReadOnly = (st.st_mode & 0222) == 0;
    if (isLink) *isLink = link;
    return true;
  }
  return false;
}

// finder_ filters by itself only for a flat walk with a single wildcard. Otherwise it gets "*",
// since a recursive walk must also see sub-folders whose names don't match, and it can't take
// several wildcards; fileMatches() then does the filtering. wildcardList_ must stay declared
// before finder_, whose initialiser reads it.
DirectoryIterator::DirectoryIterator(const File& folder, bool recursive, const String& pattern,
                                     Flags<File::TypeOfFileToFind> types)
    : wildcardList_(parseWildcards(pattern)),
      finder_(folder, recursive || wildcardList_.size() != 1 ? String(kStar) : wildcardList_.at(0)),
      pattern_(pattern),
      folderPath_(File::addTrailingSeparator(folder.getFullPathName())),
      typesWanted_(types.toInt()),
      recursive_(recursive) {}

DirectoryIterator::DirectoryIterator(const NativeIterator& parent, const String& name, const DirectoryIterator& owner)
    : wildcardList_(owner.wildcardList_),
      finder_(parent, name, String(kStar)),
      pattern_(owner.pattern_),
      folderPath_(File::addTrailingSeparator(Joined(owner.folderPath_, name))),
      typesWanted_(owner.typesWanted_),
      recursive_(true),
      depth_(owner.depth_ + 1) {}

DirectoryIterator::~DirectoryIterator() = default;

// For *.jpg; *.png; the tokens are "*.jpg", " *.png" and an empty one; the last pass trims the
// second and drops the third.
StringList DirectoryIterator::parseWildcards(const String& pattern) {
  StringList result;
  if (pattern.isEmpty()) return result;
  String token;
  UnicodeChar quote;
  for (ssize i = 0; i < pattern.size(); ++i) {
    const UnicodeChar c = pattern.at(i);
    // Inside quotes only the same quote character ends the quotation, so separators and the other
    // kind are plain text. An unclosed quote makes the rest of the pattern one token.
    if (!quote.isNull()) {
      if (c == quote) quote = UnicodeChar();
    } else if (c == UnicodeChar('"') || c == UnicodeChar('\'')) {
      quote = c;
    } else if (c == UnicodeChar(';') || c == UnicodeChar(',')) {
      result.append(token);
      token = String();
      continue;
    }
    token.append(c);
  }
  // The last token has no separator after it to store it.
  result.append(token);
  StringList trimmed;
  for (const String& t : result) {
    const String s = t.trimmed();
    if (!s.isEmpty()) trimmed.append(s);
  }
  return trimmed;
}

bool DirectoryIterator::fileMatches(const StringList& wildcards, const String& name) {
  for (const String& w : wildcards) {
    if (name.matchesWildcard(w, CaseSensitive)) return true;
  }
  return false;
}

bool DirectoryIterator::wants(bool isDirectory) const {
  return (typesWanted_ & (isDirectory ? File::wantDirectories : File::wantFiles)) != 0;
}

bool DirectoryIterator::next() { return next(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }

bool DirectoryIterator::next(bool* isDirectory, bool* isHidden, long long* size, Time* modified, Time* created,
                             bool* isReadOnly) {
  // Tells the parent's getFile() that this child has moved past its starting point.
  advanced_ = true;
  if (child_) {
    if (child_->next(isDirectory, isHidden, size, modified, created, isReadOnly)) return true;
    child_.reset();
  }
  // With no wildcards finder_ was given "*", so without this check the whole folder would be read
  // for nothing.
  if (wildcardList_.isEmpty()) return false;
  String name;
  bool dir = false;
  bool hidden = false;
  bool readOnly = false;
  bool link = false;
  long long bytes = 0;
  Time mtime;
  Time ctime;
  while (finder_.next(name, &dir, &hidden, &bytes, &mtime, &ctime, &readOnly, &link)) {
    ++index_;
    // Links to folders are not entered, so a link to a parent folder can't make the walk circle.
    // Folders at the depth limit are still reported, just not opened.
    if (recursive_ && dir && !link && depth_ < privt::kMaxDirectoryDepth) {
      // Created before the folder itself is reported, so the following next() call finds it and
      // goes inside.
      child_.reset(new DirectoryIterator(finder_, name, *this));
    }
    if (wants(dir) && fileMatches(wildcardList_, name)) {
      current_ = File::createFileWithoutCheckingPath(Joined(folderPath_, name));
      if (isDirectory) *isDirectory = dir;
      if (isHidden) *isHidden = hidden;
      if (size) *size = bytes;
      if (modified) *modified = mtime;
      if (created) *created = ctime;
      if (isReadOnly) *isReadOnly = readOnly;
      return true;
    }
    // The folder itself was not wanted, so its contents are tried at once; if they hold nothing
    // wanted, the loop goes on with the next entry here.
    if (child_) {
      if (child_->next(isDirectory, isHidden, size, modified, created, isReadOnly)) return true;
      child_.reset();
    }
  }
  return false;
}

const File& DirectoryIterator::getFile() const {
  // A child not yet advanced means the folder it stands for was just reported, and that is
  // current_. Once advanced, the child knows the latest entry.
  if (child_ && child_->advanced_) return child_->getFile();
  return current_;
}

float DirectoryIterator::getEstimatedProgress() const {
  if (index_ < 0) return 0.0f;  // nothing passed yet
  // Counted on the first request and kept, as it takes a separate pass over the folder; -1 marks
  // it as not yet counted.
  if (totalCount_ < 0) {
    totalCount_ = File(folderPath_).getNumberOfChildFiles(File::wantFilesAndDirectories, String(kStar));
  }
  if (totalCount_ <= 0) return 0.0f;
  // index_ starts at -1, so it equals the entries before the current one. With index_ = 2, a child
  // at 0.5 and 10 entries, the result is 2.5 / 10 = 0.25.
  const float passed = static_cast<float>(index_) + (child_ ? child_->getEstimatedProgress() : 0.0f);
  return passed / static_cast<float>(totalCount_);
}

// ---- the File enumerations ----

int File::findChildFiles(List<File>& results, Flags<TypeOfFileToFind> types, bool recursive,
                         const String& pattern) const {
  DirectoryIterator it(*this, recursive, pattern, types);
  int found = 0;
  while (it.next()) {
    // Appends without clearing results, so the returned count covers only this call's entries.
    results.append(it.getFile());
    ++found;
  }
  return found;
}

int File::getNumberOfChildFiles(Flags<TypeOfFileToFind> types, const String& pattern) const {
  DirectoryIterator it(*this, false, pattern, types);
  int found = 0;
  while (it.next()) ++found;
  return found;
}

bool File::containsSubDirectories() const {
  if (!isDirectory()) return false;
  DirectoryIterator it(*this, false, String(kStar), wantDirectories);
  // One step is enough, as the walk stops at the first folder; a link to a folder counts too.
  return it.next();
}

}  // namespace VKX
