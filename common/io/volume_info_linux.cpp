// Volume label and drive kinds on Linux, and the VKX::File members on them.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "common/io/file.h"
#include "common/io/name_join.h"
#include "common/io/volume_info.h"
#include "common/text/string_conversion.h"
#include "common/tools/list.h"

namespace VKX {
namespace privt {

// Aggregate initialisation goes by position and all four fields are plain char pointers, so the
// order here must stay that of VolumeSources; two swapped paths would still compile.
const VolumeSources kSystemVolumeSources = {"/proc/self/mountinfo", "/dev/disk/by-label", "/run/blkid/blkid.tab",
                                            "/sys"};

namespace {

// No system file read here is larger in practice; a larger one is cut.
constexpr ssize kMaxSourceBytes = 1 << 20;

// Reads blocks of up to 8192 bytes until the limit is reached or the file ends, then cuts the
// surplus of the last block. A file that cannot be opened reads as empty, and a read error keeps
// what came before it, so callers see less data but no failure. O_NONBLOCK keeps the open from
// waiting when the path is a FIFO without a writer.
ByteArray ReadBounded(const char* path, ssize limit) {
  ByteArray data;
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return data;
  char buf[8192];
  while (data.size() < limit) {
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, n);
  }
  close(fd);
  return data.left(limit);
}

ByteArray Joined(const char* dir, const ByteArray& name) {
  ByteArray path(dir);
  path.append('/');
  path.append(name);
  return path;
}

// A path that does not resolve comes back unchanged, so two names of a missing device node can
// still be compared as text.
ByteArray Canonical(const ByteArray& path) {
  char resolved[PATH_MAX];
  if (realpath(path.constData(), resolved) != nullptr) return ByteArray(resolved);
  return path;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "\040" and the like become their byte.
ByteArray DecodeOctal(const ByteArray& text) {
  ByteArray out;
  for (ssize i = 0; i < text.size(); ++i) {
    const char c = text.at(i);
    // All three digits must lie inside the text, and a first digit of at most 3 keeps the value
    // within one byte (\377 is 255). \040 gives 0, 4 << 3 and 0, which is 32, a blank. A backslash
    // that starts no such escape is kept as it is.
    if (c == '\\' && i + 3 < text.size()) {
      const char a = text.at(i + 1), b = text.at(i + 2), d = text.at(i + 3);
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && d >= '0' && d <= '7') {
        out.append(static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (d - '0')));
        i += 3;
        continue;
      }
    }
    out.append(c);
  }
  return out;
}

bool ParseUnsigned(const ByteArray& text, unsigned int* value) {
  // Nine digits at most: 999999999 still fits 32 bits, so the sum below cannot overflow. The
  // output is written only once every character has proved to be a digit.
  if (text.isEmpty() || text.size() > 9) return false;
  unsigned int v = 0;
  for (ssize i = 0; i < text.size(); ++i) {
    if (text.at(i) < '0' || text.at(i) > '9') return false;
    v = v * 10 + static_cast<unsigned int>(text.at(i) - '0');
  }
  *value = v;
  return true;
}

// Takes the first line whose major and minor numbers both match; lines that do not parse are
// skipped.
bool FindMount(dev_t dev, const VolumeSources& sources, MountEntry* found) {
  const ByteArray table = ReadBounded(sources.mountInfo, kMaxSourceBytes);
  ssize start = 0;
  while (start < table.size()) {
    ssize end = table.indexOf('\n', start);
    if (end < 0) end = table.size();
    // Fresh for each line, because a line refused at its minor number has already stored its major
    // number.
    MountEntry entry;
    if (parseMountInfoLine(table.mid(start, end - start), &entry) && entry.major == major(dev) &&
        entry.minor == minor(dev)) {
      *found = entry;
      return true;
    }
    start = end + 1;
  }
  return false;
}

// The device of the mount holding dev (its path and number), when it is a
// block device; file systems such as btrfs report another number on files.
struct MountDevice {
  // Set for a mount source that begins with a slash, even when no block device is found there;
  // number counts only while isBlock is true. Labels can therefore still be matched by path alone.
  ByteArray path;
  dev_t number = 0;
  bool isBlock = false;
};

MountDevice DeviceOf(dev_t dev, const VolumeSources& sources) {
  MountDevice device;
  MountEntry mount;
  // A source such as "tmpfs" is a plain word, not a path. Resolving it would look in the working
  // directory, so it leaves path empty, which the label searches take as nothing to compare with.
  if (!FindMount(dev, sources, &mount) || !mount.source.startsWith('/')) return device;
  device.path = Canonical(mount.source);
  struct stat st;
  if (stat(mount.source.constData(), &st) == 0 && S_ISBLK(st.st_mode)) {
    // st_rdev is the device the node stands for; st_dev would be that of the file system the node
    // itself lies in.
    device.number = st.st_rdev;
    device.isBlock = true;
  }
  return device;
}

// Where the link dir/name leads: its resolved path, or for a link to a
// missing path the path its text names.
ByteArray LinkTarget(const char* dir, const ByteArray& name) {
  const ByteArray full = Joined(dir, name);
  char resolved[PATH_MAX];
  if (realpath(full.constData(), resolved) != nullptr) return ByteArray(resolved);
  char text[PATH_MAX + 1];
  // readlink writes no terminating zero, so the length n has to go along with the text. A relative
  // text such as ../dev/sdz1 counts from dir, not from the working directory.
  const ssize_t n = readlink(full.constData(), text, PATH_MAX);
  if (n <= 0) return ByteArray();
  const String linkText = String::fromUtf8_helper(text, n);
  const String folder = String::fromUtf8_helper(dir, static_cast<ssize>(strlen(dir)));
  return privt::linkTextIn(File(folder), linkText).getFullPathNameUtf8();
}

// Tries each link in two ways: by the device number behind it, against dev or the block device of
// the mount, and by the path it leads to. The number works whatever the node is called; the path
// also works when the node is missing. The first link that fits ends the search, in the order
// readdir gives.
String LabelFromByLabel(dev_t dev, const MountDevice& device, const VolumeSources& sources) {
  DIR* dir = opendir(sources.byLabel);
  if (dir == nullptr) return String();
  String label;
  while (const struct dirent* entry = readdir(dir)) {
    // Passes over "." and "..", and with them any other name that begins with a dot.
    if (entry->d_name[0] == '.') continue;
    const ByteArray name(entry->d_name);
    struct stat st;
    const ByteArray full = Joined(sources.byLabel, name);
    // stat follows the link, so st_rdev here is the number of the device it leads to.
    const bool sameNumber = stat(full.constData(), &st) == 0 && S_ISBLK(st.st_mode) &&
                            (st.st_rdev == dev || (device.isBlock && st.st_rdev == device.number));
    if (sameNumber || (!device.path.isEmpty() && LinkTarget(sources.byLabel, name) == device.path)) {
      const ByteArray decoded = decodeUdevName(name);
      label = String::fromUtf8_helper(decoded.constData(), decoded.size());
      break;
    }
  }
  closedir(dir);
  return label;
}

String LabelFromBlkid(const MountDevice& device, const VolumeSources& sources) {
  if (device.path.isEmpty()) return String();
  const ByteArray cache = ReadBounded(sources.blkidCache, kMaxSourceBytes);
  ssize start = 0;
  while (start < cache.size()) {
    ssize end = cache.indexOf('\n', start);
    if (end < 0) end = cache.size();
    ByteArray path;
    ByteArray label;
    // An entry without a label does not end the search, since a later one for the same device may
    // have it. The path is compared as written first, then resolved, because the cache may name a
    // link while device.path is already resolved.
    if (parseBlkidLine(cache.mid(start, end - start), &path, &label) && !label.isEmpty() &&
        (path == device.path || Canonical(path) == device.path)) {
      return String::fromUtf8_helper(label.constData(), label.size());
    }
    start = end + 1;
  }
  return String();
}

bool ReadsAs(const char* path, const char* expected) {
  // Trimming drops the newline that sysfs puts after a value, so "1\n" equals "1". A file that is
  // missing reads as empty and so answers false.
  return ReadBounded(path, 64).trimmed() == ByteArray(expected);
}

// Finds the disk's name from the folder that dev/block/major:minor resolves to, then reads its
// attributes under block/. For 8:17 leading to .../block/sdb/sdb1, the file "partition" is there,
// the last part is dropped, and block/sdb is read. A whole disk has no such file and keeps its own
// name. On false, facts is left untouched.
bool DiskOf(dev_t dev, const VolumeSources& sources, DriveFacts* facts) {
  char link[PATH_MAX];
  snprintf(link, sizeof(link), "%s/dev/block/%u:%u", sources.sysRoot, major(dev), minor(dev));
  char resolved[PATH_MAX];
  if (realpath(link, resolved) == nullptr) return false;
  ByteArray node(resolved);
  // A partition's disk is the folder above it.
  const ByteArray partition = Joined(resolved, ByteArray("partition"));
  if (access(partition.constData(), F_OK) == 0) node = node.left(node.lastIndexOf('/'));
  const ByteArray disk = node.mid(node.lastIndexOf('/') + 1);
  if (disk.isEmpty()) return false;
  ByteArray block(sources.sysRoot);
  block.append("/block/");
  block.append(disk);
  // Knowing the disk is enough for found; an attribute that cannot be read just leaves its own
  // flag false.
  facts->found = true;
  facts->removable = ReadsAs(Joined(block.constData(), ByteArray("removable")).constData(), "1");
  // SCSI peripheral type 5: a CD or DVD drive.
  facts->optical = ReadsAs(Joined(block.constData(), ByteArray("device/type")).constData(), "5");
  return true;
}

}  // namespace

bool parseMountInfoLine(const ByteArray& line, MountEntry* entry) {
  const List<ByteArray> fields = line.split(' ');
  // The shortest full line has ten fields: six fixed ones, the "-", then type, source and options.
  if (fields.size() < 10) return false;
  const ByteArray& numbers = fields.at(2);
  const ssize colon = numbers.indexOf(':');
  if (colon < 0 || !ParseUnsigned(numbers.left(colon), &entry->major) ||
      !ParseUnsigned(numbers.mid(colon + 1), &entry->minor)) {
    return false;
  }
  // The number of optional fields (such as master:1) varies, so the separator has to be searched
  // for. Starting at field 6 keeps a root or mount point named "-" from being taken for it, and k
  // + 2 must exist because the source is read from there.
  for (ssize k = 6; k + 2 < fields.size(); ++k) {
    if (fields.at(k) == ByteArray("-")) {
      // Decoded only after the split: a blank inside a path stands as \040 in the table and would
      // otherwise cut the field in two.
      entry->mountPoint = DecodeOctal(fields.at(4));
      entry->type = fields.at(k + 1);
      entry->source = DecodeOctal(fields.at(k + 2));
      return true;
    }
  }
  return false;
}

bool parseBlkidLine(const ByteArray& line, ByteArray* device, ByteArray* label) {
  const ByteArray text = line.trimmed();
  static const char kOpen[] = "<device";
  const ssize openLength = static_cast<ssize>(sizeof(kOpen) - 1);
  if (!text.startsWith(kOpen)) return false;
  ssize close = openLength;
  bool quoted = false;
  // Looks for the ">" that ends the opening tag, passing over one inside quotes as in LABEL="a>b".
  // A quote left open runs to the end of the line, and the line is refused.
  for (; close < text.size(); ++close) {
    if (text.at(close) == '"') quoted = !quoted;
    if (text.at(close) == '>' && !quoted) break;
  }
  if (close >= text.size()) return false;
  const ssize end = text.indexOf("</device>", close + 1);
  if (end < 0) return false;
  *device = text.mid(close + 1, end - close - 1).trimmed();
  const ByteArray attributes = text.mid(openLength, close - openLength);
  *label = ByteArray();
  // The leading blank keeps PARTLABEL="..." from matching. It is there for the first attribute
  // too, because attributes starts right after "<device". The searched text is 8 characters long,
  // hence the offset below.
  const ssize at = attributes.indexOf(" LABEL=\"");
  if (at >= 0) {
    const ssize from = at + 8;
    const ssize to = attributes.indexOf('"', from);
    if (to >= 0) *label = attributes.mid(from, to - from);
  }
  return true;
}

ByteArray decodeUdevName(const ByteArray& name) {
  ByteArray out;
  for (ssize i = 0; i < name.size(); ++i) {
    if (name.at(i) == '\\' && i + 3 < name.size() && name.at(i + 1) == 'x') {
      const int hi = HexDigit(name.at(i + 2));
      const int lo = HexDigit(name.at(i + 3));
      if (hi >= 0 && lo >= 0) {
        // \x20 gives 2 * 16 + 0 = 32, a blank. The 3 added here and the loop's own step pass the
        // four characters of the escape; one with a missing or wrong digit is copied as it stands.
        out.append(static_cast<char>(hi * 16 + lo));
        i += 3;
        continue;
      }
    }
    out.append(name.at(i));
  }
  return out;
}

// The mount is looked up once and serves both searches. The by-label links go first, and the blkid
// cache is read only when they give no label.
String volumeLabel(dev_t dev, const VolumeSources& sources) {
  const MountDevice device = DeviceOf(dev, sources);
  const String label = LabelFromByLabel(dev, device, sources);
  if (!label.isEmpty()) return label;
  return LabelFromBlkid(device, sources);
}

DriveFacts driveFacts(dev_t dev, const VolumeSources& sources) {
  DriveFacts facts;
  // Asking sysfs for dev itself spares reading the mount table. Where dev has no entry there, as
  // with the numbers btrfs reports, the block device named by the mount is tried; if that fails
  // too, the facts keep their defaults with found false.
  if (DiskOf(dev, sources, &facts)) return facts;
  const MountDevice device = DeviceOf(dev, sources);
  if (device.isBlock) DiskOf(device.number, sources, &facts);
  return facts;
}

}  // namespace privt

namespace {

// File-system magic numbers of statfs.
constexpr unsigned int kIso9660 = 0x9660;
// Kept out of kNotHardDisk, since FAT is also used on fixed disks; isOnHardDisk looks at it only
// when sysfs knows no disk.
constexpr unsigned int kMsDos = 0x4d44;
// Network shares and optical discs.
constexpr unsigned int kNotHardDisk[] = {0x517b /* smb */, 0x6969 /* nfs */, kIso9660, 0xff534d42 /* cifs */,
                                         0xfe534d42 /* smb2 */};

// f_type is signed on common platforms, and constants such as 0xff534d42 have the top bit of 32
// set. The cast compares the same 32 bits whether or not the value was sign-extended.
unsigned int TypeOf(const struct statfs& fs) { return static_cast<unsigned int>(fs.f_type); }

bool StatOf(const File& f, struct stat* st) {
  if (f.getFullPathName().isEmpty()) return false;
  ByteArray p = f.getFullPathNameUtf8();
  return stat(p.constData(), st) == 0;
}

bool StatFsOf(const File& f, struct statfs* fs) {
  if (f.getFullPathName().isEmpty()) return false;
  ByteArray p = f.getFullPathNameUtf8();
  return statfs(p.constData(), fs) == 0;
}

}  // namespace

String File::getVolumeLabel() const {
  // Climbs until a path can be queried, so a file not yet created gets the label of the volume it
  // would lie on. A File that is its own parent ends the climb with an empty label.
  for (File f = *this;;) {
    struct stat st;
    if (StatOf(f, &st)) return privt::volumeLabel(st.st_dev, privt::kSystemVolumeSources);
    const File parent = f.getParentDirectory();
    if (parent == f) return String();
    f = parent;
  }
}

bool File::isOnCDRomDrive() const {
  struct statfs fs;
  if (!StatFsOf(*this, &fs)) return false;
  // The file system alone decides here, so a mounted ISO image counts as well; the drive is asked
  // for discs with another file system.
  if (TypeOf(fs) == kIso9660) return true;
  struct stat st;
  return StatOf(*this, &st) && privt::driveFacts(st.st_dev, privt::kSystemVolumeSources).optical;
}

bool File::isOnHardDisk() const {
  struct statfs fs;
  // A path that cannot be queried counts as being on a hard disk, while the CD and removable
  // queries answer false for it.
  if (!StatFsOf(*this, &fs)) return true;
  for (unsigned int type : kNotHardDisk) {
    if (TypeOf(fs) == type) return false;
  }
  struct stat st;
  if (StatOf(*this, &st)) {
    const privt::DriveFacts facts = privt::driveFacts(st.st_dev, privt::kSystemVolumeSources);
    // What sysfs says of the disk goes before the FAT test below, so a FAT partition on a fixed
    // disk is still a hard disk.
    if (facts.found) return !facts.removable && !facts.optical;
  }
  return TypeOf(fs) != kMsDos;
}

bool File::isOnRemovableDrive() const {
  struct stat st;
  return StatOf(*this, &st) && privt::driveFacts(st.st_dev, privt::kSystemVolumeSources).removable;
}

}  // namespace VKX
