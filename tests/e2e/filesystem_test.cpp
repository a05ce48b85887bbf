// SPDX-License-Identifier: MIT
// The file system that initialising lays on a disk, as real tools see it.
#include "e2e/run.h"
#include <gtest/gtest.h>

namespace {

class FileSystem : public ::testing::Test {
protected:
  void SetUp() override {
    if (Shell("command -v mdir && command -v minfo && command -v fsck.fat") != 0)
      GTEST_SKIP() << "mtools or dosfstools missing (scripts/deps.sh installs them)";
  }
  // Makes the disk in drive A: with `args` and returns mtools' and
  // dosfstools' view of it.
  void Make(const std::vector<std::string>& args, const std::string& verdict) {
    TRunOptions options;
    options.env["VARNOK_DRIVE_A"] = disk;
    TRunResult r = RunVarnok(args, options);
    ASSERT_EQ(r.err, verdict) << Describe(args, options);
    ASSERT_EQ(r.status, 0);
    Shell("mdir -i '" + disk + "' ::", &mdir);
    Shell("minfo -i '" + disk + "' ::", &minfo);
    fsckStatus = Shell("fsck.fat -n '" + disk + "'", &fsck);
  }
  TTempDir tmp;
  std::string disk = tmp.Path("a.img");
  std::string mdir, minfo, fsck;
  int fsckStatus = -1;
};

TEST_F(FileSystem, FormattedBlankDiskIsAnEmptyFat12FileSystem) {
  Make({"-F"}, "Disk successfully formatted.");
  EXPECT_NE(mdir.find("No files"), std::string::npos) << mdir;
  EXPECT_NE(mdir.find("1 457 664 bytes free"), std::string::npos) << mdir;
  for (const char* field :
       {"sector size: 512 bytes", "cluster size: 1 sectors", "reserved (boot) sectors: 1",
        "fats: 2", "max available root directory slots: 224", "small size: 2880 sectors",
        "media descriptor byte: 0xf0", "sectors per fat: 9", "sectors per track: 18", "heads: 2",
        "hidden sectors: 0"})
    EXPECT_NE(minfo.find(field), std::string::npos) << field << "\n" << minfo;
  EXPECT_NE(fsck.find(": 0 files, 0/2847 clusters"), std::string::npos) << fsck;
  // All it remarks on besides: byte 37 of the boot sector (01h, which newer
  // systems read as a dirty flag) and the label of the boot sector, which has
  // no directory entry (and without a serial number no valid mark).
  std::string rest;
  for (size_t at = 0, next; at < fsck.size(); at = next + 1) {
    next = fsck.find('\n', at);
    if (next == std::string::npos)
      next = fsck.size();
    std::string line = fsck.substr(at, next - at);
    if (line.rfind("fsck.fat ", 0) == 0 || line.find("abel") != std::string::npos ||
        line.find("Dirty bit") != std::string::npos ||
        line.find("dirty bit") != std::string::npos ||
        line.find("Leaving filesystem unchanged") != std::string::npos ||
        line.find("0 files, 0/2847 clusters") != std::string::npos || line.empty())
      continue;
    rest += line + "\n";
  }
  EXPECT_EQ(rest, "") << fsck;
}

TEST_F(FileSystem, SerialNumberShowsInTheDirectoryListing) {
  Make({"-F", "-N", "12345678"}, "Disk successfully formatted.");
  EXPECT_NE(mdir.find("Volume Serial Number is 1234-5678"), std::string::npos) << mdir;
  EXPECT_NE(minfo.find("serial number: 12345678"), std::string::npos) << minfo;
  // With its signature the extended fields count, the template's among them.
  EXPECT_NE(minfo.find("disk label=\"Brondelhaus\""), std::string::npos) << minfo;
  EXPECT_NE(minfo.find("disk type=\"FAT     \""), std::string::npos) << minfo;
}

TEST_F(FileSystem, ClearedAndInitialisedDiskTakesFiles) {
  WriteFile(disk, std::vector<uint8_t>(1474560, 0x00));
  Make({"-C", "-I"}, "Disk successfully cleared.");
  EXPECT_NE(mdir.find("No files"), std::string::npos) << mdir;
  WriteFile(tmp.Path("hello.txt"), std::vector<uint8_t>(3000, 'h'));
  std::string out;
  ASSERT_EQ(Shell("mcopy -i '" + disk + "' '" + tmp.Path("hello.txt") + "' ::HELLO.TXT", &out), 0)
      << out;
  ASSERT_EQ(Shell("mtype -i '" + disk + "' ::HELLO.TXT | wc -c", &out), 0);
  EXPECT_EQ(out, "3000\n");
}

} // namespace
