// VKX::StringList: a List<String> with operations on the whole list.
//
// Each operation is a free function VKX::privt::StringList_<name> taking the
// list by pointer; the class forwards its members of the same name to them.
// Lists and their strings are implicitly shared: changing operations detach
// first, new lists share the selected strings (no text copied). One list
// object belongs to one thread at a time. indexOf and lastIndexOf with a
// regular expression look for an element the pattern matches as a whole.
#ifndef COMMON_TEXT_STRING_LIST_H_
#define COMMON_TEXT_STRING_LIST_H_

#include <initializer_list>

#include "common/text/string.h"
#include "common/tools/list.h"

namespace VKX {

class RegularExpression;
class StringList;

namespace privt {
void StringList_sort(StringList* list, CaseSensitivity cs);
StringList StringList_filter(const StringList* list, const String& str, CaseSensitivity cs);
bool StringList_contains(const StringList* list, const String& str, CaseSensitivity cs);
void StringList_replaceInStrings(StringList* list, const String& before, const String& after, CaseSensitivity cs);
String StringList_join(const StringList* list, const UnicodeChar* sep, ssize sepLength);
ssize StringList_removeDuplicates(StringList* list);
StringList StringList_filter(const StringList* list, const RegularExpression& re);
void StringList_replaceInStrings(StringList* list, const RegularExpression& re, const String& after);
ssize StringList_indexOf(const StringList* list, const RegularExpression& re, ssize from);
ssize StringList_lastIndexOf(const StringList* list, const RegularExpression& re, ssize from);
}  // namespace privt

// True when a sorts before b ignoring case.
bool caseInsensitiveLessThan(const String& a, const String& b);

class StringList : public List<String> {
 public:
  StringList() noexcept = default;
  StringList(std::initializer_list<String> items) : List<String>(items) {}
  explicit StringList(const String& s) { append(s); }
  StringList(const List<String>& l) : List<String>(l) {}  // NOLINT: a list of strings is a string list

  void sort(CaseSensitivity cs = CaseSensitive) { privt::StringList_sort(this, cs); }
  StringList filter(const String& str, CaseSensitivity cs = CaseSensitive) const {
    return privt::StringList_filter(this, str, cs);
  }
  bool contains(const String& str, CaseSensitivity cs = CaseSensitive) const {
    return privt::StringList_contains(this, str, cs);
  }
  StringList& replaceInStrings(const String& before, const String& after, CaseSensitivity cs = CaseSensitive) {
    privt::StringList_replaceInStrings(this, before, after, cs);
    return *this;
  }
  String join(const String& sep) const { return privt::StringList_join(this, sep.unicode(), sep.size()); }
  String join(UnicodeChar sep) const { return privt::StringList_join(this, &sep, 1); }
  ssize removeDuplicates() { return privt::StringList_removeDuplicates(this); }

  StringList filter(const RegularExpression& re) const { return privt::StringList_filter(this, re); }
  StringList& replaceInStrings(const RegularExpression& re, const String& after) {
    privt::StringList_replaceInStrings(this, re, after);
    return *this;
  }
  // A negative from counts from the end.
  ssize indexOf(const RegularExpression& re, ssize from = 0) const { return privt::StringList_indexOf(this, re, from); }
  ssize lastIndexOf(const RegularExpression& re, ssize from = -1) const {
    return privt::StringList_lastIndexOf(this, re, from);
  }
  using List<String>::indexOf;
};

}  // namespace VKX

#endif  // COMMON_TEXT_STRING_LIST_H_
