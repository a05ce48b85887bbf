// SPDX-License-Identifier: MIT
// Whole-disk runs on virtual drives: image files standing in for the disk in
// drive A:, checked byte for byte afterwards.
#include "core/formats.h"
#include "e2e/run.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const size_t Disk1440 = 1474560;
const std::string Ok = "Disk(s) successfully processed\n";
const std::string Failed = "Error processing disk(s)!\n";
const std::string Warning2880 = "Warning: Format 2880 KB is not officially implemented!\n";

class DiskRun : public ::testing::Test {
protected:
  TTempDir tmp;
  std::string disk = tmp.Path("drive-a.img");
  TRunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    TRunOptions options;
    options.env["VARNOK_DRIVE_A"] = disk;
    options.cwd = tmp.Dir();
    options.input = input;
    last = Describe(args, options);
    return RunVarnok(args, options);
  }
  std::vector<uint8_t> Sector(const std::vector<uint8_t>& image, size_t logical) {
    return std::vector<uint8_t>(image.begin() + logical * 512, image.begin() + (logical + 1) * 512);
  }
  std::string last;
};

TEST_F(DiskRun, ReadWriteAndCompareRoundTripInEveryFormat) {
  for (const TFormatRow& row : FormatTable) {
    const std::string code = std::to_string(row.code);
    SCOPED_TRACE(code);
    const std::string warning = row.code == 2880 ? Warning2880 : "";
    const std::vector<uint8_t> original = PatternImage(DiskBytes(row), 1);
    WriteFile(disk, original);
    unlink(tmp.Path("copy.img").c_str());

    TRunResult r = Run({"-f", code, "-r", "-c", "copy.img"});
    EXPECT_EQ(r.err, warning + Ok) << last;
    EXPECT_EQ(r.out, "") << last;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(tmp.Path("copy.img")), original) << last;

    const std::vector<uint8_t> other = PatternImage(DiskBytes(row), 77);
    WriteFile(tmp.Path("other.img"), other);
    r = Run({"-f", code, "-w", "-c", "other.img"});
    EXPECT_EQ(r.err, warning + Ok) << last;
    EXPECT_EQ(r.out, "") << last;
    EXPECT_EQ(ReadFile(disk), other) << last;
    EXPECT_EQ(ReadFile(tmp.Path("other.img")), other) << "the image file changed";
  }
}

// Writing with formatting onto a blank disk, with a new boot sector and a
// serial number, and a rescue with its comparison, in every format: each
// lays down or reads exactly the format's track sides, a single-sided one's
// head 0 alone.
TEST_F(DiskRun, FormatWriteBootSectorAndRescueInEveryFormat) {
  for (const TFormatRow& row : FormatTable) {
    const std::string code = std::to_string(row.code);
    SCOPED_TRACE(code);
    const std::string warning = row.code == 2880 ? Warning2880 : "";
    const std::vector<uint8_t> image = PatternImage(DiskBytes(row), 21);
    WriteFile(tmp.Path("image.img"), image);
    unlink(disk.c_str());
    TRunResult r = Run({"-f", code, "-w", "-F", "-c", "image.img"});
    EXPECT_EQ(r.err, warning + Ok) << last;
    EXPECT_EQ(ReadFile(disk), image) << last;

    r = Run({"-f", code, "-w", "-B", "-N", "0BADF00D", "image.img"});
    EXPECT_EQ(r.err, warning + Ok) << last;
    const std::vector<uint8_t> after = ReadFile(disk);
    ASSERT_EQ(after.size(), image.size()) << last;
    EXPECT_TRUE(std::equal(image.begin() + 11, image.begin() + 26, after.begin() + 11))
        << "the image's parameter block";
    EXPECT_EQ(after[26] | after[27] << 8, row.sides) << "heads";
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + 38, after.begin() + 43),
              (std::vector<uint8_t>{0x29, 0x0D, 0xF0, 0xAD, 0x0B}));
    EXPECT_EQ(after[510], 0x55);
    EXPECT_EQ(after[511], 0xAA);
    EXPECT_TRUE(std::equal(image.begin() + 512, image.end(), after.begin() + 512));

    unlink(tmp.Path("saved.img").c_str());
    unlink(tmp.Path("saved.img.map").c_str());
    r = Run({"-f", code, "-r", "--rescue", "-c", "saved.img"});
    EXPECT_EQ(r.err, warning + Ok) << last;
    EXPECT_EQ(
        r.out,
        "Sectors read: " + std::to_string(DiskSectors(row)) +
            ", recovered by retries: 0, still bad: 0\nSectors skipped, unread in the map: 0\n")
        << last;
    EXPECT_EQ(ReadFile(tmp.Path("saved.img")), after) << last;
  }
}

// -f auto on a table of disks: each format read, rescued and compared in its
// own format, which one line names; the size of a virtual diskette decides,
// whatever its boot sector says; an unformatted disk is not read.
TEST_F(DiskRun, AutoFindsTheFormatOfEveryDisk) {
  auto line = [](const TFormatRow& row) {
    return "Drive A: holds a " + std::to_string(row.code) +
           " KB disk: " + std::to_string(row.tracks) + " tracks, " + std::to_string(row.sides) +
           (row.sides == 1 ? " side, " : " sides, ") + std::to_string(row.sectors) + " sectors\n";
  };
  for (const TFormatRow& row : FormatTable) {
    SCOPED_TRACE(row.code);
    std::vector<uint8_t> original = PatternImage(DiskBytes(row), 8);
    if (row.code == 1680) { // a boot sector that says 1.44 MB
      const uint8_t bpb[] = {0x00, 0x02, 0x01, 0x01, 0x00, 0x02, 0xE0, 0x00, 0x40,
                             0x0B, 0xF0, 0x09, 0x00, 0x12, 0x00, 0x02, 0x00};
      std::copy(std::begin(bpb), std::end(bpb), original.begin() + 11);
    }
    WriteFile(disk, original);
    unlink(tmp.Path("copy.img").c_str());
    TRunResult r = Run({"-f", "auto", "-r", "-c", "copy.img"});
    EXPECT_EQ(r.err, line(row) + Ok) << last;
    EXPECT_EQ(r.out, "") << last;
    EXPECT_EQ(ReadFile(tmp.Path("copy.img")), original) << last;

    unlink(tmp.Path("saved.img").c_str());
    unlink(tmp.Path("saved.img.map").c_str());
    r = Run({"-r", "--rescue", "-f", "auto", "saved.img"});
    EXPECT_EQ(r.err, line(row) + Ok) << last;
    EXPECT_EQ(ReadFile(tmp.Path("saved.img")), original) << last;
  }
  WriteFile(disk, {});
  unlink(tmp.Path("copy.img").c_str());
  TRunResult r = Run({"-f", "auto", "-r", "copy.img"});
  EXPECT_EQ(r.err, "Drive A: no format found: sector 1 of track 0 does not read (no disk, or an "
                   "unformatted one)\n" +
                       Failed)
      << last;
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(FileExists(tmp.Path("copy.img")));
}

TEST_F(DiskRun, ImageLongerThanTheFormatIsWrittenWithoutItsTail) {
  WriteFile(disk, std::vector<uint8_t>(Disk1440, 0));
  std::vector<uint8_t> image = PatternImage(Disk1440 + 5000, 3);
  WriteFile(tmp.Path("long.img"), image);
  TRunResult r = Run({"-w", "-c", "long.img"});
  EXPECT_EQ(r.err, Ok) << last;
  image.resize(Disk1440);
  EXPECT_EQ(ReadFile(disk), image);
}

TEST_F(DiskRun, ImageShorterThanTheFormatStopsWhereItEnds) {
  const std::vector<uint8_t> blank(Disk1440, 0);
  WriteFile(disk, blank);
  const std::vector<uint8_t> image = PatternImage(737280, 4); // a 720 KB image
  WriteFile(tmp.Path("short.img"), image);
  TRunResult r = Run({"-w", "short.img"});
  EXPECT_EQ(r.err, "Error while reading input file!\n" + Failed) << last;
  EXPECT_EQ(r.status, 1);
  std::vector<uint8_t> expected = image;
  expected.insert(expected.end(), blank.begin() + 737280, blank.end());
  EXPECT_EQ(ReadFile(disk), expected); // 80 track sides written, nothing after

  r = Run({"-c", "short.img"});
  EXPECT_EQ(r.err, "Error while reading input file!\n" + Failed) << last;
  EXPECT_EQ(r.out, "");
}

TEST_F(DiskRun, ReadErrorOnSide1OfTrack5LeavesElevenTrackSides) {
  // A damaged disk: its file ends inside track 5 side 1.
  std::vector<uint8_t> damaged = PatternImage(Disk1440, 5);
  damaged.resize(11 * 18 * 512 + 3 * 512);
  WriteFile(disk, damaged);
  TRunResult r = Run({"-r", "out.img"});
  EXPECT_EQ(r.err, "Error reading side 1, track 5\n" + Failed) << last;
  EXPECT_EQ(r.status, 1);
  damaged.resize(11 * 18 * 512);
  EXPECT_EQ(ReadFile(tmp.Path("out.img")), damaged);
}

TEST_F(DiskRun, DiskWithFewerSectorsThanTheFormatFailsOnTheFirstTrackSide) {
  WriteFile(disk, PatternImage(737280, 6)); // a 720 KB disk read as 1440
  WriteFile(tmp.Path("a.img"), PatternImage(Disk1440, 6));
  TRunResult r = Run({"-c", "a.img"});
  EXPECT_EQ(r.err, "Error reading side 0, track 0\n" + Failed) << last;
  EXPECT_EQ(r.out, "");
}

TEST_F(DiskRun, ComparisonReportsEachDifferingSector) {
  std::vector<uint8_t> image = PatternImage(Disk1440, 8);
  std::vector<uint8_t> content = image;
  auto at = [](int track, int side, int sector, int offset) {
    return (size_t(track * 2 + side) * 18 + size_t(sector - 1)) * 512 + size_t(offset);
  };
  content[at(79, 1, 18, 511)] ^= 1;
  content[at(7, 0, 3, 0)] ^= 1;
  content[at(7, 1, 3, 9)] ^= 1;
  WriteFile(disk, content);
  WriteFile(tmp.Path("a.img"), image);
  TRunResult r = Run({"-c", "a.img"});
  EXPECT_EQ(r.out, "Track 7, sector 3 is different!\nTrack 7, sector 3 is different!\n"
                   "Track 79, sector 18 is different!\n")
      << last;
  EXPECT_EQ(r.err, Ok);
  EXPECT_EQ(ReadFile(disk), content) << "the disk changed";
  EXPECT_EQ(ReadFile(tmp.Path("a.img")), image) << "the image changed";
}

TEST_F(DiskRun, OverwritePromptTakesItsAnswerFromStandardInput) {
  WriteFile(disk, PatternImage(Disk1440, 9));
  const struct {
    std::string input, answer;
    bool overwritten;
  } cases[] = {{"y", "Yes\n", true},
               {"Y", "Yes\n", true},
               {"n", "No\n", false},
               {"\r", "No\n", false},
               {"", "No\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    WriteFile(tmp.Path("a.img"), {1, 2, 3});
    TRunResult r = Run({"-r", "a.img"}, c.input);
    EXPECT_EQ(r.err, "File a.img already exists. Shall I overwrite it? (y/N)" + c.answer +
                         (c.overwritten ? Ok : Failed))
        << last;
    const std::vector<uint8_t> kept = {1, 2, 3};
    EXPECT_EQ(ReadFile(tmp.Path("a.img")), c.overwritten ? ReadFile(disk) : kept);
  }
}

TEST_F(DiskRun, ImageFileThatCannotBeMadeIsReportedWithoutTouchingTheDrive) {
  TRunResult r = Run({"-r", "no/such/folder/a.img"});
  EXPECT_EQ(r.err, "Cannot create no/such/folder/a.img: No such file or directory\n" + Failed)
      << last;
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(FileExists(disk)) << "the blank disk was touched";
}

TEST_F(DiskRun, FullOutputMediumIsReported) {
  WriteFile(disk, PatternImage(Disk1440, 10));
  TRunResult r = Run({"-r", "/dev/full"}, "y");
  EXPECT_EQ(r.err, "File /dev/full already exists. Shall I overwrite it? (y/N)Yes\n"
                   "Error while writing output file!\n" +
                       Failed)
      << last;
}

TEST_F(DiskRun, BetweenDisksPromptEchoesKeyCodesFromStandardInput) {
  const std::vector<uint8_t> content = PatternImage(Disk1440, 11);
  WriteFile(disk, content);
  const std::string prompt =
      "--- Press <SPACE> or <ENTER> for proceeding, or <ESC> for aborting ---\n";
  TRunResult r = Run({"a.img", "-r", "b.img", "c.img"}, "x \x80\x1b");
  EXPECT_EQ(r.out, "120\n32\n-128\n27\n") << last;
  EXPECT_EQ(r.err, prompt + prompt + "Aborting due to user intervention!\n" + Failed) << last;
  EXPECT_EQ(ReadFile(tmp.Path("a.img")), content);
  EXPECT_EQ(ReadFile(tmp.Path("b.img")), content);
  EXPECT_FALSE(FileExists(tmp.Path("c.img")));
}

TEST_F(DiskRun, FirstFailingDiskEndsTheRunWithoutAPrompt) {
  TRunResult r = Run({"-r", "a.img", "b.img"}); // blank disk: nothing to read
  EXPECT_EQ(r.err, "Error reading side 0, track 0\n" + Failed) << last;
  EXPECT_FALSE(FileExists(tmp.Path("b.img")));
}

TEST_F(DiskRun, InitOptionBeforeReadIsAcceptedAndHasNoEffect) {
  const std::vector<uint8_t> content = PatternImage(Disk1440, 12);
  WriteFile(disk, content);
  TRunResult r = Run({"-I", "-r", "a.img"});
  EXPECT_EQ(r.err, Ok) << last;
  EXPECT_EQ(ReadFile(tmp.Path("a.img")), content);
  EXPECT_EQ(ReadFile(disk), content);
}

TEST_F(DiskRun, ClearConflictAfterReadIsReportedAndTheReadGoesOn) {
  const std::vector<uint8_t> content = PatternImage(Disk1440, 13);
  WriteFile(disk, content);
  TRunResult r = Run({"-r", "-C", "a.img"});
  EXPECT_EQ(r.err, "Clearing cannot be used concurrently to read, write, or format!\n" + Ok)
      << last;
  EXPECT_EQ(ReadFile(disk), content);
}

TEST_F(DiskRun, FormattingBeforeWritingMakesABlankDisk) {
  const std::vector<uint8_t> image = PatternImage(Disk1440, 14);
  WriteFile(tmp.Path("a.img"), image);
  ASSERT_FALSE(FileExists(disk));
  TRunResult r = Run({"-F", "-w", "-c", "a.img"});
  EXPECT_EQ(r.err, Ok) << last;
  EXPECT_EQ(ReadFile(disk), image);
}

TEST_F(DiskRun, WriteProtectedDisk) {
  const std::vector<uint8_t> content = PatternImage(Disk1440, 15);
  WriteFile(disk, content);
  chmod(disk.c_str(), 0444);
  WriteFile(tmp.Path("a.img"), PatternImage(Disk1440, 16));
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-w", "a.img"}, "Error writing side 0, track 0\n" + Failed},
      {{"-C"},
       "Error clearing track 79, side 1.\n"
       "Error clearing disk."},
      {{"-F"},
       "Error formatting track 79, side 1.\n"
       "Error formatting disk."},
      {{"-I"}, "Error initializing disk."},
  };
  for (const auto& c : cases) {
    TRunResult r = Run(c.args);
    // The cause first, once, however often the disk refused.
    EXPECT_EQ(r.err, "Drive A: the disk is write-protected\n" + c.err) << last;
    EXPECT_EQ(r.status, 1) << last;
  }
  EXPECT_EQ(ReadFile(disk), content);
  TRunResult r = Run({"-r", "copy.img"});
  EXPECT_EQ(r.err, Ok) << "reading a write-protected disk works";
}

TEST_F(DiskRun, DiskOnlyRunsAndTheirVerdicts) {
  const struct {
    std::vector<std::string> args;
    std::string err;
    bool cleared;
  } cases[] = {
      {{"-F"}, "Disk successfully formatted.", false},
      {{"-C"}, "Disk successfully cleared.", true},
      {{"-C", "-F"}, "Disk successfully formatted.", false},
      {{"-F", "-C"},
       "Clearing cannot be used concurrently to read, write, or format!\n"
       "Disk successfully formatted.",
       false},
      {{"-F", "-I"}, "Disk successfully formatted.", false},
      {{"-C", "-I"}, "Disk successfully cleared.", true},
      {{"-I"}, "Disk successfully initialized.", false},
  };
  for (const auto& c : cases) {
    WriteFile(disk, PatternImage(Disk1440, 17));
    TRunResult r = Run(c.args);
    EXPECT_EQ(r.err, c.err) << last;
    EXPECT_EQ(r.status, 0) << last;
    const std::vector<uint8_t> after = ReadFile(disk);
    ASSERT_EQ(after.size(), Disk1440) << last;
    // Sectors 36 and up: untouched by -I, F6h after formatting or clearing.
    const std::vector<uint8_t> untouched = PatternImage(Disk1440, 17);
    bool initOnly = c.args == std::vector<std::string>{"-I"};
    for (size_t s : {size_t(36), size_t(1000), size_t(2879)}) {
      EXPECT_EQ(Sector(after, s), initOnly ? Sector(untouched, s) : std::vector<uint8_t>(512, 0xF6))
          << last << " sector " << s;
    }
    // The FATs and the root directory are empty.
    EXPECT_EQ(after[512], 0xF0) << last;
    EXPECT_EQ(after[10 * 512 + 2], 0xFF) << last;
    EXPECT_EQ(Sector(after, 19), std::vector<uint8_t>(512, 0)) << last;
  }
}

TEST_F(DiskRun, EmptyDriveAndBlankDisk) {
  WriteFile(tmp.Path("a.img"), PatternImage(Disk1440, 18));
  TRunOptions options;
  options.env["VARNOK_DRIVE_A"] = "";
  options.cwd = tmp.Dir();
  TRunResult r = RunVarnok({"-c", "a.img"}, options);
  EXPECT_EQ(r.err, "Drive A: no disk\nError reading side 0, track 0\n" + Failed);
  r = Run({"-I"}); // blank: no sectors to write
  EXPECT_EQ(r.err, "Error initializing disk.");
  EXPECT_FALSE(FileExists(disk));
}

} // namespace

namespace {

TEST_F(DiskRun, DiskFileIsNeverEmptiedAsAnImageFile) {
  const std::vector<uint8_t> content = PatternImage(Disk1440, 19);
  WriteFile(disk, content);
  TRunResult r = Run({"-r", "drive-a.img"}, "y");
  EXPECT_EQ(r.err, "Cannot create drive-a.img: it is the disk in drive A:\n" + Failed) << last;
  EXPECT_EQ(ReadFile(disk), content);
}

// Writing the disk from itself would read back track sides just formatted,
// or a boot sector just changed. The file is known by device and inode, so a
// symbolic or hard link to it is the disk as well; a comparison of the disk
// with itself changes nothing and stays allowed.
TEST_F(DiskRun, DiskIsNeverWrittenFromItself) {
  const std::vector<uint8_t> content = PatternImage(Disk1440, 23);
  WriteFile(disk, content);
  ASSERT_EQ(symlink(disk.c_str(), tmp.Path("link.img").c_str()), 0);
  ASSERT_EQ(link(disk.c_str(), tmp.Path("hard.img").c_str()), 0);
  const struct {
    std::vector<std::string> args;
    std::string name;
    std::string verb = "open";
  } cases[] = {
      {{"-w", "-F"}, "drive-a.img"},
      {{"-w", "-B"}, "drive-a.img"},
      {{"-w", "-N", "11223344"}, "drive-a.img"},
      {{"-f", "720", "-w"}, "drive-a.img"},
      {{"-w"}, "link.img"},
      {{"-w", "-F"}, "hard.img"},
      // The refusal stands: a comparison of the disk with itself after it
      // would find no difference and report success.
      {{"-w", "-c"}, "drive-a.img"},
      {{"-r", "-c"}, "hard.img", "create"},
      {{"-r", "--rescue", "-c"}, "hard.img", "create"},
      // An IMD file is replaced by a rename at the end of each pass: the
      // disk's file is refused before that, however it is named.
      {{"-r", "--rescue", "--image-format=imd"}, "drive-a.img"},
      {{"-r", "--rescue", "--image-format=imd"}, "link.img"},
      {{"-r", "--rescue", "--image-format=imd", "-c"}, "hard.img"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(c.name);
    TRunResult r = Run(args);
    EXPECT_EQ(r.err, "Cannot " + c.verb + " " + c.name + ": it is the disk in drive A:\n" + Failed)
        << last;
    EXPECT_EQ(r.status, 1) << last;
    EXPECT_EQ(r.out, "") << last; // no comparison report
    EXPECT_EQ(ReadFile(disk), content) << last;
    EXPECT_FALSE(FileExists(tmp.Path(c.name + ".tmp"))) << last;
  }
  // The disk of the other drive is another disk: a copy from B: to A:.
  std::vector<uint8_t> other = PatternImage(Disk1440, 29);
  WriteFile(tmp.Path("drive-b.img"), other);
  TRunOptions options;
  options.env = {{"VARNOK_DRIVE_A", disk}, {"VARNOK_DRIVE_B", tmp.Path("drive-b.img")}};
  options.cwd = tmp.Dir();
  TRunResult r = RunVarnok({"-w", "drive-b.img"}, options);
  EXPECT_EQ(r.err, Ok);
  EXPECT_EQ(ReadFile(disk), other);

  // Both drives bound to one file: writing B: from it is writing it onto itself.
  options.env = {{"VARNOK_DRIVE_A", disk}, {"VARNOK_DRIVE_B", disk}};
  r = RunVarnok({"-d", "B", "-w", "-F", "drive-a.img"}, options);
  EXPECT_EQ(r.err, "Cannot open drive-a.img: it is the disk in drive B:\n" + Failed);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(disk), other);

  r = Run({"-c", "link.img"});
  EXPECT_EQ(r.err, Ok) << last;
  EXPECT_EQ(r.status, 0);
}

// The close of the image file may bring the only report of a write that
// failed late (network and FUSE file systems): it is checked.
TEST_F(DiskRun, FailedCloseOfTheImageFileFailsTheRead) {
  WriteFile(disk, PatternImage(Disk1440, 31));
  TRunOptions options;
  options.env = {{"VARNOK_DRIVE_A", disk},
                 {"LD_PRELOAD", VARNOK_FAILCLOSE},
                 {"VARNOK_FAIL_CLOSE", "/out.img"},
                 {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  options.cwd = tmp.Dir();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-r", "out.img"}, {"-r", "--rescue", "out.img"}}) {
    TRunResult r = RunVarnok(args, options);
    EXPECT_EQ(r.err, "Error while writing output file!\n" + Failed) << args.size();
    EXPECT_EQ(r.status, 1);
    unlink(tmp.Path("out.img").c_str());
  }
}

} // namespace

namespace {

TEST_F(DiskRun, BootBlockAndSerialNumberChangeOnlyTheBootSector) {
  // The boot block as the program writes it, taken from a disk it initialised.
  WriteFile(disk, std::vector<uint8_t>(Disk1440, 0));
  ASSERT_EQ(Run({"-I"}).err, "Disk successfully initialized.");
  const std::vector<uint8_t> bootBlock = Sector(ReadFile(disk), 0);

  std::vector<uint8_t> image = PatternImage(Disk1440, 20);
  image[38] = 0x29;
  WriteFile(tmp.Path("a.img"), image);
  TRunResult r = Run({"-w", "-B", "-N", "CAFE1234", "-c", "a.img"});
  EXPECT_EQ(r.out, "Track 0, sector 1 is different!\n") << last;
  EXPECT_EQ(r.err, Ok) << last;
  const std::vector<uint8_t> written = ReadFile(disk);
  for (size_t i = 0; i < 512; i++) {
    uint8_t expected = i >= 11 && i < 26 ? image[i] : bootBlock[i];
    if (i == 38)
      expected = 0x29;
    if (i >= 39 && i <= 42)
      expected = uint8_t(0xCAFE1234u >> (8 * (i - 39)));
    EXPECT_EQ(written[i], expected) << "byte " << i;
  }
  EXPECT_TRUE(std::equal(image.begin() + 512, image.end(), written.begin() + 512));
  EXPECT_EQ(ReadFile(tmp.Path("a.img")), image) << "the image file changed";
}

TEST_F(DiskRun, SerialNoticeLastsForTheRestOfTheRun) {
  std::vector<uint8_t> a = PatternImage(Disk1440, 21), b = PatternImage(Disk1440, 22);
  a[38] = 0x00;
  b[38] = 0x29;
  WriteFile(tmp.Path("a.img"), a);
  WriteFile(tmp.Path("b.img"), b);
  WriteFile(disk, std::vector<uint8_t>(Disk1440, 0));
  TRunResult r = Run({"-w", "-N", "12345678", "a.img", "b.img"}, " ");
  EXPECT_EQ(r.err, "Um die Volume serial no. zu setzen, mu\xC3\x9F ich den Bootsektor neu "
                   "schreiben!\n"
                   "--- Press <SPACE> or <ENTER> for proceeding, or <ESC> for aborting ---\n" +
                       Ok)
      << last;
  EXPECT_EQ(ReadFile(disk), b) << "the second disk got a serial number";
}

} // namespace

// A run that does not format writes only onto a disk of its own format:
// a 720 KB disk under the default 1.44 MB is left as it was.
TEST_F(DiskRun, NothingIsWrittenOntoADiskOfAnotherFormat) {
  const std::string refused =
      "Drive A: holds a 720 KB disk (80 tracks, 2 sides, 9 sectors), not one of 1440 KB: "
      "nothing written\n";
  const std::vector<uint8_t> original = PatternImage(737280, 5);
  WriteFile(tmp.Path("image.img"), PatternImage(1474560, 6));
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-I"}, refused + "Error initializing disk."},
      {{"-C"}, refused + "Error clearing disk."},
      {{"-C", "-I"}, refused + "Error clearing disk."},
      {{"-w", "image.img"}, refused + Failed},
      {{"-w", "-B", "-c", "image.img"}, refused + Failed}, // and no comparison
  };
  for (const auto& c : cases) {
    WriteFile(disk, original);
    TRunResult r = Run(c.args);
    EXPECT_EQ(r.err, c.err) << last;
    EXPECT_EQ(r.out, "") << last;
    EXPECT_EQ(r.status, 1) << last;
    EXPECT_EQ(ReadFile(disk), original) << last;
  }
  // Formatting lays down the run's format, as it always did.
  WriteFile(disk, original);
  TRunResult r = Run({"-F"});
  EXPECT_EQ(r.err, "Disk successfully formatted.") << last;
  EXPECT_EQ(ReadFile(disk).size(), 1474560u);
}
