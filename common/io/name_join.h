// Internal joins of VKX::File: a name or a link's text put below a folder
// without reading it as a path of its own. File::getChildFile gives a
// leading "~" (a home folder) and "/" (the root) their meaning, which is
// right for a path a caller writes and wrong for a name found on disk,
// generated or taken from a file's own name: there "~", "~x" and "~user" are
// plain names. Plain functions on values; nothing touches the disk.
#ifndef COMMON_IO_NAME_JOIN_H_
#define COMMON_IO_NAME_JOIN_H_

#include "common/io/file.h"

namespace VKX {
namespace privt {

// folder + "/" + name as written (the empty name gives the folder itself).
File childNamed(const File& folder, const String& name);

// Where the text of a symbolic link that lies in folder leads: an absolute
// text as it stands, a relative one from the folder with its "./" and "../"
// steps taken as getChildFile takes them; a leading "~" is part of a name.
File linkTextIn(const File& folder, const String& text);

}  // namespace privt
}  // namespace VKX

#endif  // COMMON_IO_NAME_JOIN_H_
