// The line readers of system and user files (mount table, blkid cache, udev
// link names, XDG user-dirs lines) over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "common/io/unique_names.h"
#include "common/io/volume_info.h"
#include "common/text/string_conversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const VKX::ByteArray bytes(reinterpret_cast<const char*>(data), static_cast<VKX::ssize>(size));
  VKX::privt::MountEntry mount;
  VKX::privt::parseMountInfoLine(bytes, &mount);
  VKX::ByteArray device;
  VKX::ByteArray label;
  VKX::privt::parseBlkidLine(bytes, &device, &label);
  VKX::privt::decodeUdevName(bytes);
  const VKX::String line = VKX::String::fromUtf8_helper(bytes.constData(), bytes.size());
  VKX::String folder;
  VKX::privt::xdgUserDirFromLine(line, VKX::String::fromLatin1_helper("XDG_MUSIC_DIR"),
                                 VKX::String::fromLatin1_helper("/home/u"), &folder);
  VKX::privt::ChildNameSequence names(VKX::File(VKX::String::fromLatin1_helper("/d")), line, VKX::String(), false);
  names.next();
  names.next();
  return 0;
}
