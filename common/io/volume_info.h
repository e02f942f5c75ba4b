// Internal: what Linux tells about the volume holding a file, for the
// volume members of VKX::File (label, drive kind). The sources are files of
// the system (mount table, udev's by-label links, the blkid cache, sysfs);
// tests point them at a fake tree. Parsers are bounded by their input and
// have a fuzz target (file_parsers_fuzz.cpp). Plain functions, any thread.
#ifndef COMMON_IO_VOLUME_INFO_H_
#define COMMON_IO_VOLUME_INFO_H_

#include <sys/types.h>

#include "common/text/string.h"
#include "common/tools/byte_array.h"

namespace VKX {
namespace privt {

struct VolumeSources {
  const char* mountInfo;  // /proc/self/mountinfo
  const char* byLabel;    // /dev/disk/by-label
  const char* blkidCache;  // /run/blkid/blkid.tab
  const char* sysRoot;     // /sys
};
extern const VolumeSources kSystemVolumeSources;

// One line of the mount table: "id parent major:minor root mountpoint ...
// - type source options", with the octal escapes (\040) decoded.
struct MountEntry {
  unsigned int major = 0;
  unsigned int minor = 0;
  ByteArray mountPoint;
  ByteArray type;
  ByteArray source;
};
bool parseMountInfoLine(const ByteArray& line, MountEntry* entry);

// One line of the blkid cache: <device ... LABEL="x" ...>/dev/sda1</device>.
// label is empty when the entry has none.
bool parseBlkidLine(const ByteArray& line, ByteArray* device, ByteArray* label);

// A udev link name with its \xHH escapes decoded ("My\x20Disk").
ByteArray decodeUdevName(const ByteArray& name);

// The label of the volume whose file-system device number is dev; empty
// when no source names one.
String volumeLabel(dev_t dev, const VolumeSources& sources);

// Facts of the disk holding dev, from sysfs: found is false when dev is
// not on a block device (tmpfs, network, overlay of no single disk).
struct DriveFacts {
  bool found = false;
  bool removable = false;
  bool optical = false;
};
DriveFacts driveFacts(dev_t dev, const VolumeSources& sources);

}  // namespace privt
}  // namespace VKX

#endif  // COMMON_IO_VOLUME_INFO_H_
