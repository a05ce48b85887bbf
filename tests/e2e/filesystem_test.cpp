// SPDX-License-Identifier: MIT
// The file system that initialising lays on a disk, as real tools see it.
#include "core/formats.h"
#include "e2e/run.h"
#include <gtest/gtest.h>
#include <unistd.h>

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

// What fsck.fat -n says beyond its banner, its summary and the template's two
// known remarks (the reserved byte read as a dirty flag, the label without a
// directory entry).
std::string FsckRemarks(const std::string& fsck) {
  std::string rest;
  for (size_t at = 0, next; at < fsck.size(); at = next + 1) {
    next = fsck.find('\n', at);
    if (next == std::string::npos)
      next = fsck.size();
    std::string line = fsck.substr(at, next - at);
    if (line.rfind("fsck.fat ", 0) == 0 || line.find("abel") != std::string::npos ||
        line.find("irty bit") != std::string::npos ||
        line.find("Leaving filesystem unchanged") != std::string::npos ||
        line.find(" files, ") != std::string::npos || line.empty())
      continue;
    rest += line + "\n";
  }
  return rest;
}

// Every format, formatted on a blank disk and initialised on a disk full of
// old data: mtools sees the format's parameter block and takes a file of
// half the disk in and gives it back, and fsck.fat finds nothing wrong.
TEST_F(FileSystem, EveryFormatIsAnEmptyFat12FileSystemThatTakesAFileOfHalfTheDisk) {
  for (const TFormatRow& row : FormatTable) {
    const std::string code = std::to_string(row.code);
    const std::string warning =
        row.code == 2880 ? "Warning: Format 2880 KB is not officially implemented!\n" : "";
    for (bool format : {true, false}) {
      SCOPED_TRACE(code + (format ? " -F" : " -I"));
      unlink(disk.c_str());
      if (!format)
        WriteFile(disk, PatternImage(DiskBytes(row), 3));
      Make({"-f", code, format ? "-F" : "-I"},
           warning + (format ? "Disk successfully formatted." : "Disk successfully initialized."));
      ASSERT_EQ(ReadFile(disk).size(), DiskBytes(row));
      const TBpbRow& b = row.bpb;
      char media[8];
      snprintf(media, sizeof media, "0x%02x", b.media);
      for (const std::string& field :
           {"cluster size: " + std::to_string(b.cluster) + " sectors",
            "reserved (boot) sectors: " + std::to_string(b.reserved),
            "fats: " + std::to_string(b.fats),
            "max available root directory slots: " + std::to_string(b.rootEntries),
            "small size: " + std::to_string(DiskSectors(row)) + " sectors",
            "media descriptor byte: " + std::string(media),
            "sectors per fat: " + std::to_string(b.fatSectors),
            "sectors per track: " + std::to_string(row.sectors),
            "heads: " + std::to_string(row.sides)})
        EXPECT_NE(minfo.find(field), std::string::npos) << field << "\n" << minfo;
      EXPECT_NE(mdir.find("No files"), std::string::npos) << mdir;
      EXPECT_EQ(FsckRemarks(fsck), "") << fsck;

      const std::vector<uint8_t> half = PatternImage(DiskBytes(row) / 2, 9);
      WriteFile(tmp.Path("half.bin"), half);
      unlink(tmp.Path("back.bin").c_str());
      std::string out;
      ASSERT_EQ(Shell("mcopy -i '" + disk + "' '" + tmp.Path("half.bin") + "' ::HALF.BIN", &out), 0)
          << out;
      ASSERT_EQ(Shell("mcopy -i '" + disk + "' ::HALF.BIN '" + tmp.Path("back.bin") + "'", &out), 0)
          << out;
      EXPECT_EQ(ReadFile(tmp.Path("back.bin")), half);
      Shell("fsck.fat -n '" + disk + "'", &out); // 1: the known remarks
      EXPECT_NE(out.find(": 1 files, "), std::string::npos) << out;
      EXPECT_EQ(FsckRemarks(out), "") << out;
    }
  }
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
