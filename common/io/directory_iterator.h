// VKX::DirectoryIterator: walks the entries of a folder whose names match a
// wildcard pattern ("*.jpg;*.png"), optionally into its sub-folders.
//
// Entries are reported in the order the file system lists them; "." and ".."
// never. Names match case-sensitively ("*" any run, "?" one unit); hidden
// names (leading ".") are reported like any other. A folder is reported
// before its contents. A symbolic link is reported with the kind and
// attributes of what it points at (a dangling one as a file), but the walk
// never descends through it. An iterator belongs to one thread at a time and
// holds one open descriptor per folder level it is inside.
#ifndef COMMON_IO_DIRECTORY_ITERATOR_H_
#define COMMON_IO_DIRECTORY_ITERATOR_H_

#include <memory>

#include "common/global/flags.h"
#include "common/io/file.h"
#include "common/io/time.h"
#include "common/text/string_list.h"

namespace VKX {

class DirectoryIterator {
 public:
  // A missing folder, a file or an empty pattern give an iterator that
  // reports nothing.
  DirectoryIterator(const File& folder, bool recursive, const String& pattern = String(UnicodeChar('*')),
                    Flags<File::TypeOfFileToFind> types = File::wantFiles);
  ~DirectoryIterator();
  DirectoryIterator(const DirectoryIterator&) = delete;
  DirectoryIterator& operator=(const DirectoryIterator&) = delete;

  // Patterns cut at ";" or "," outside quotes (quotes stay), trimmed, empty
  // ones dropped.
  static StringList parseWildcards(const String& pattern);
  // Whether any wildcard matches name, case-sensitively; false for none.
  static bool fileMatches(const StringList& wildcards, const String& name);

  // Moves to the next wanted entry; false at the end. Null out-parameters
  // are not written; none is written when the result is false.
  bool next();
  bool next(bool* isDirectory, bool* isHidden, long long* size, Time* modified, Time* created, bool* isReadOnly);
  // The entry found last (the null File before the first).
  const File& getFile() const;
  // Rough share of this folder's entries passed so far, 0.0 to 1.0.
  float getEstimatedProgress() const;

  // The system's reader of one folder, filtering names by one wildcard.
  class NativeIterator {
   public:
    NativeIterator(const File& folder, const String& pattern);
    ~NativeIterator();
    NativeIterator(const NativeIterator&) = delete;
    NativeIterator& operator=(const NativeIterator&) = delete;
    // isLink tells whether the entry itself is a symbolic link.
    bool next(String& name, bool* isDirectory, bool* isHidden, long long* size, Time* modified, Time* created,
              bool* isReadOnly, bool* isLink = nullptr);

   private:
    friend class DirectoryIterator;
    struct Private;
    // The sub-folder name of parent, opened without following a link.
    NativeIterator(const NativeIterator& parent, const String& name, const String& pattern);
    std::unique_ptr<Private> d_;
  };

 private:
  DirectoryIterator(const NativeIterator& parent, const String& name, const DirectoryIterator& owner);
  bool wants(bool isDirectory) const;

  StringList wildcardList_;
  NativeIterator finder_;
  String pattern_;
  String folderPath_;  // with a trailing "/"
  int index_ = -1;
  mutable int totalCount_ = -1;
  int typesWanted_;
  bool recursive_;
  bool advanced_ = false;
  int depth_ = 0;
  std::unique_ptr<DirectoryIterator> child_;
  File current_;
};

}  // namespace VKX

#endif  // COMMON_IO_DIRECTORY_ITERATOR_H_
