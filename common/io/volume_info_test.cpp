// Volume label and drive kinds, over a fake tree of system files.
#include "common/io/volume_info.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include "testing/vkx/scratch_dir.h"

namespace VKX {
namespace {

// Compared as std::string, the expected literals are checked by content and not by pointer, and
// the size given keeps any zero byte.
std::string B(const ByteArray& b) { return std::string(b.constData(), static_cast<size_t>(b.size())); }

TEST(VolumeParsersTest, MountInfoLines) {
  struct Case {
    const char* line;
    bool ok;
    unsigned int major, minor;
    const char* mountPoint;
    const char* type;
    const char* source;
  };
  // The literals double their backslashes, so the parser sees My\040Disk. In \0401 the escape
  // takes three digits and the 1 stays. In the last row \0 has too few digits behind it and is
  // kept, and the blank after the second backslash still ends the source field.
  const Case cases[] = {
      {"36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue", true, 98, 0, "/mnt2",
       "ext3", "/dev/root"},
      {"22 1 8:1 / / rw - ext4 /dev/sda1 rw", true, 8, 1, "/", "ext4", "/dev/sda1"},
      {"40 22 0:35 / /media/My\\040Disk rw shared:2 - vfat /dev/sdb\\0401 rw", true, 0, 35, "/media/My Disk",
       "vfat", "/dev/sdb 1"},
      {"40 22 0:35 / /x rw - tmpfs", false, 0, 0, "", "", ""},
      {"40 22 x:35 / /x rw - tmpfs tmpfs rw", false, 0, 0, "", "", ""},
      {"40 22 0:35 / /x rw no separator here at all", false, 0, 0, "", "", ""},
      {"", false, 0, 0, "", "", ""},
      {"1 2 3:4 / /a\\0 rw - t s\\ o", true, 3, 4, "/a\\0", "t", "s\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    privt::MountEntry e;
    ASSERT_EQ(c.ok, privt::parseMountInfoLine(ByteArray(c.line), &e));
    // The fields of a refused line are not checked, because the parser may have filled some of
    // them before it gave up.
    if (!c.ok) continue;
    EXPECT_EQ(c.major, e.major);
    EXPECT_EQ(c.minor, e.minor);
    EXPECT_EQ(c.mountPoint, B(e.mountPoint));
    EXPECT_EQ(c.type, B(e.type));
    EXPECT_EQ(c.source, B(e.source));
  }
}

TEST(VolumeParsersTest, BlkidLinesAndUdevNames) {
  struct Case {
    const char* line;
    bool ok;
    const char* device;
    const char* label;
  };
  // PARTLABEL alone must give no label, a ">" in quotes must not end the tag, and an open quote, a
  // missing closing tag or another element must be refused.
  const Case cases[] = {
      {"<device DEVNO=\"0x0801\" TIME=\"1.2\" LABEL=\"My Disk\" UUID=\"ab\" TYPE=\"ext4\">/dev/sda1</device>", true,
       "/dev/sda1", "My Disk"},
      {"<device DEVNO=\"0x0802\" PARTLABEL=\"efi\" TYPE=\"vfat\">/dev/sda2</device>", true, "/dev/sda2", ""},
      {"<device LABEL=\"a>b\">/dev/sdc</device>", true, "/dev/sdc", "a>b"},
      {"<device LABEL=\"open>/dev/sdc</device>", false, "", ""},
      {"<device>/dev/sdd", false, "", ""},
      {"<other>/dev/sde</other>", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ByteArray device, label;
    ASSERT_EQ(c.ok, privt::parseBlkidLine(ByteArray(c.line), &device, &label));
    if (!c.ok) continue;
    EXPECT_EQ(c.device, B(device));
    EXPECT_EQ(c.label, B(label));
  }
  EXPECT_EQ("My Disk", B(privt::decodeUdevName(ByteArray("My\\x20Disk"))));
  // One hex digit is too few, and zz are none, so both names come back unchanged.
  EXPECT_EQ("a\\x2", B(privt::decodeUdevName(ByteArray("a\\x2"))));
  EXPECT_EQ("\\xzz", B(privt::decodeUdevName(ByteArray("\\xzz"))));
}

// A fake mount table naming the scratch folder's device, with by-label links,
// a blkid cache and a sysfs tree.
class VolumeSourcesTest : public ScratchDir {
 protected:
  // Uses the real device number of the scratch folder, so no fixed number is assumed. The paths
  // are kept as members because VolumeSources holds bare pointers into them; changing one of these
  // strings later would leave its pointer stale. The mount table and the cache are not written
  // here, so a test starts without them.
  void SetUp() override {
    ScratchDir::SetUp();
    struct stat st;
    ASSERT_EQ(0, stat(dir_.c_str(), &st));
    dev_ = st.st_dev;
    MakeDir("by-label");
    MakeDir("sys");
    mountInfo_ = P("mountinfo");
    byLabel_ = P("by-label");
    blkid_ = P("blkid.tab");
    sys_ = P("sys");
    sources_ = {mountInfo_.c_str(), byLabel_.c_str(), blkid_.c_str(), sys_.c_str()};
  }
  // The rootfs row comes first with a device number of its own, so the search has to go past a row
  // to reach the one for dev_.
  void MountFrom(const std::string& source) {
    Write("mountinfo", "1 0 0:1 / / rw - rootfs rootfs rw\n25 1 " + std::to_string(major(dev_)) + ":" +
                           std::to_string(minor(dev_)) + " / /data rw - ext4 " + source + " rw\n");
  }
  dev_t dev_ = 0;
  std::string mountInfo_, byLabel_, blkid_, sys_;
  privt::VolumeSources sources_{};
};

TEST_F(VolumeSourcesTest, LabelFromByLabelLinks) {
  // Nothing exists under dev/, so neither stat nor realpath can succeed and the match rests on the
  // text of the link. The second link leads elsewhere and must lose in whatever order the folder
  // is read.
  MountFrom(P("dev/sdz1"));
  Link("../dev/sdz2", "by-label/Other");
  Link("../dev/sdz1", "by-label/My\\x20Disk");
  EXPECT_EQ("My Disk", Utf8(privt::volumeLabel(dev_, sources_)));
}

TEST_F(VolumeSourcesTest, LabelFromTheBlkidCache) {
  MountFrom(P("dev/sdz1"));
  // by-label is empty here, so the search falls through to the cache, where the first entry names
  // another device and must be skipped.
  Write("blkid.tab", "<device DEVNO=\"0x0801\" LABEL=\"other\">" + P("dev/sdz2") +
                         "</device>\n<device DEVNO=\"0x0802\" LABEL=\"Backup\" TYPE=\"ext4\">" + P("dev/sdz1") +
                         "</device>\n");
  EXPECT_EQ("Backup", Utf8(privt::volumeLabel(dev_, sources_)));
}

TEST_F(VolumeSourcesTest, NoLabelIsEmpty) {
  EXPECT_TRUE(privt::volumeLabel(dev_, sources_).isEmpty());  // no mount table at all
  // The cache holds an entry with the very same text, yet it must not match, since a source
  // without a leading slash is no device path.
  MountFrom("tmpfs");
  Write("blkid.tab", "<device LABEL=\"x\">tmpfs</device>\n");
  EXPECT_TRUE(privt::volumeLabel(dev_, sources_).isEmpty());
}

TEST_F(VolumeSourcesTest, DriveFactsFromSysfs) {
  // 8:17 leads to the partition sdb1, whose facts are those of sdb; 11:0 leads to sr0, a whole
  // drive.
  const dev_t partition = makedev(8, 17);
  const dev_t disk = makedev(11, 0);
  MakeDir("sys/dev");
  MakeDir("sys/dev/block");
  ASSERT_EQ(0, system(("mkdir -p '" + P("sys/devices/usb/block/sdb/sdb1") + "' '" + P("sys/devices/ata/block/sr0") +
                       "/device' '" + P("sys/block/sdb") + "' '" + P("sys/block/sr0/device") + "'")
                          .c_str()));
  // This file marks sdb1 as a partition; without it the attributes would be looked for under
  // block/sdb1, which does not exist.
  Write("sys/devices/usb/block/sdb/sdb1/partition", "1\n");
  Link("../../devices/usb/block/sdb/sdb1", "sys/dev/block/8:17");
  Link("../../devices/ata/block/sr0", "sys/dev/block/11:0");
  Write("sys/block/sdb/removable", "1\n");
  Write("sys/block/sr0/removable", "1\n");
  Write("sys/block/sr0/device/type", "5\n");

  privt::DriveFacts f = privt::driveFacts(partition, sources_);
  EXPECT_TRUE(f.found);
  EXPECT_TRUE(f.removable);
  EXPECT_FALSE(f.optical);
  f = privt::driveFacts(disk, sources_);
  EXPECT_TRUE(f.found);
  EXPECT_TRUE(f.optical);
  // This number has no link in the tree, and without a mount table the second attempt finds
  // nothing either.
  f = privt::driveFacts(makedev(0, 99), sources_);
  EXPECT_FALSE(f.found);
  EXPECT_FALSE(f.removable);

  // The attribute is read again on each call, so the change shows at once.
  Write("sys/block/sdb/removable", "0\n");
  EXPECT_FALSE(privt::driveFacts(partition, sources_).removable);
}

// The label depends on the machine, so the two answers are compared with each other and not with a
// fixed text.
TEST(VolumeTest, QueriesOnTheRunningSystemAnswer) {
  const File root(S("/"));
  EXPECT_FALSE(root.isOnCDRomDrive());
  // A missing path is answered for the nearest folder that exists.
  EXPECT_EQ(Utf8(root.getVolumeLabel()), Utf8(File(S("/nonexistent_vkx/deeper")).getVolumeLabel()));
}

}  // namespace
}  // namespace VKX
