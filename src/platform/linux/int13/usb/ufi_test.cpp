// SPDX-License-Identifier: MIT
#include "platform/linux/int13/usb/sg_io.h"
#include "platform/linux/int13/usb/ufi.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/sysmacros.h>
#include <vector>

using namespace ufi;

namespace {

std::vector<uint8_t> Bytes(const TCdb& cdb) {
  return std::vector<uint8_t>(cdb.bytes, cdb.bytes + CDB_LENGTH);
}

const TFormatRow& Format(int code) {
  return *FormatOfCode(code);
}

// An answer to READ FORMAT CAPACITIES: the medium's descriptor, then the
// formattable ones.
std::vector<uint8_t> Capacities(uint32_t blocks, uint8_t type, uint32_t blockLength,
                                std::vector<uint32_t> formattable) {
  std::vector<uint8_t> d = {0, 0, 0, uint8_t(8 * (1 + formattable.size()))};
  auto put = [&d](uint32_t count, uint8_t code, uint32_t length) {
    const uint8_t desc[8] = {
        uint8_t(count >> 24),  uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count), code,
        uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
    d.insert(d.end(), desc, desc + 8);
  };
  put(blocks, type, blockLength);
  for (uint32_t f : formattable)
    put(f, 0, 512);
  return d;
}

} // namespace

TEST(UfiCommands, BlocksAreTheDriveCommandSetsOwn) {
  EXPECT_EQ(Bytes(TestUnitReady()), std::vector<uint8_t>(12, 0));
  EXPECT_EQ(Bytes(ReadFormatCapacities(0xFC)),
            (std::vector<uint8_t>{0x23, 0, 0, 0, 0, 0, 0, 0, 0xFC, 0, 0, 0}));
  EXPECT_EQ(Bytes(ModeSense10(0x3F, 8)),
            (std::vector<uint8_t>{0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 8, 0, 0, 0}));
  // FmtData and the UFI defect list format, the track, 12 bytes of parameters.
  EXPECT_EQ(Bytes(FormatUnitTrack(79)),
            (std::vector<uint8_t>{0x04, 0x17, 79, 0, 0, 0, 0, 0, 0x0C, 0, 0, 0}));
}

TEST(UfiCommands, FormatParametersNameTheSideAndTheCapacity) {
  struct TCase {
    uint8_t head;
    uint32_t blocks;
    std::vector<uint8_t> want;
  } cases[] = {
      {0, 2880, {0x00, 0xB0, 0x00, 0x08, 0x00, 0x00, 0x0B, 0x40, 0x00, 0x00, 0x02, 0x00}},
      {1, 2880, {0x00, 0xB1, 0x00, 0x08, 0x00, 0x00, 0x0B, 0x40, 0x00, 0x00, 0x02, 0x00}},
      {1, 1440, {0x00, 0xB1, 0x00, 0x08, 0x00, 0x00, 0x05, 0xA0, 0x00, 0x00, 0x02, 0x00}},
  };
  for (const TCase& c : cases) {
    uint8_t p[FORMAT_PARAMETERS];
    memset(p, 0xEE, sizeof p);
    FormatTrackParameters(c.head, c.blocks, 512, p);
    EXPECT_EQ(std::vector<uint8_t>(p, p + sizeof p), c.want) << int(c.head) << " " << c.blocks;
  }
}

TEST(UfiFormatCapacities, TellTheMediumAndWhatTheDriveFormats) {
  TFormatCapacities caps;
  const std::vector<uint8_t> hd = Capacities(2880, 2, 512, {2880, 1440, 2400});
  ASSERT_TRUE(ParseFormatCapacities(hd.data(), hd.size(), &caps));
  EXPECT_EQ(caps.medium, MEDIUM_FORMATTED);
  EXPECT_EQ(FormatOfMedium(caps), &Format(1440));
  EXPECT_EQ(caps.count, 3u);
  EXPECT_TRUE(CanFormat(caps, Format(1440)));
  EXPECT_TRUE(CanFormat(caps, Format(720)));
  EXPECT_TRUE(CanFormat(caps, Format(1200)));
  EXPECT_FALSE(CanFormat(caps, Format(2880)));
  EXPECT_FALSE(CanFormat(caps, Format(360)));

  const std::vector<uint8_t> blank = Capacities(2880, 1, 512, {2880, 1440});
  ASSERT_TRUE(ParseFormatCapacities(blank.data(), blank.size(), &caps));
  EXPECT_EQ(caps.medium, MEDIUM_UNFORMATTED);
  EXPECT_EQ(FormatOfMedium(caps), nullptr);
  EXPECT_FALSE(CanFormat(caps, Format(1200)));

  const std::vector<uint8_t> none = Capacities(2880, 3, 512, {});
  ASSERT_TRUE(ParseFormatCapacities(none.data(), none.size(), &caps));
  EXPECT_EQ(caps.medium, MEDIUM_NONE);
  EXPECT_EQ(FormatOfMedium(caps), nullptr);
  EXPECT_EQ(caps.count, 0u);

  // 1232 KB of 1024-byte sectors: formatted, but in no format of the table.
  const std::vector<uint8_t> nec = Capacities(1232, 2, 1024, {2880});
  ASSERT_TRUE(ParseFormatCapacities(nec.data(), nec.size(), &caps));
  EXPECT_EQ(FormatOfMedium(caps), nullptr);

  // A 720 KB medium.
  const std::vector<uint8_t> dd = Capacities(1440, 2, 512, {1440});
  ASSERT_TRUE(ParseFormatCapacities(dd.data(), dd.size(), &caps));
  EXPECT_EQ(FormatOfMedium(caps), &Format(720));

  // 4 GB and 1.44 MB of 512-byte sectors, 8,391,488 blocks: the byte count
  // of 32 bits wraps round to that of 1.44 MB, for the medium and for a
  // capacity the drive lists alike.
  const uint32_t wraps = 2880 + (1u << 23);
  ASSERT_EQ(wraps, 8391488u);
  const std::vector<uint8_t> huge = Capacities(wraps, 2, 512, {wraps});
  ASSERT_TRUE(ParseFormatCapacities(huge.data(), huge.size(), &caps));
  EXPECT_EQ(FormatOfMedium(caps), nullptr);
  EXPECT_FALSE(CanFormat(caps, Format(1440)));
}

TEST(UfiFormatCapacities, AnswerCutShortKeepsTheWholeDescriptors) {
  const std::vector<uint8_t> hd = Capacities(2880, 2, 512, {2880, 1440});
  TFormatCapacities caps;
  ASSERT_TRUE(ParseFormatCapacities(hd.data(), 12 + 8 + 5, &caps)); // half of the last one
  EXPECT_EQ(caps.count, 1u);
  EXPECT_EQ(caps.formattable[0].blocks, 2880u);
}

TEST(UfiFormatCapacities, MalformedAnswersAreRefused) {
  TFormatCapacities caps;
  std::vector<uint8_t> d = Capacities(2880, 2, 512, {2880});
  EXPECT_FALSE(ParseFormatCapacities(d.data(), 11, &caps)); // no whole medium descriptor
  std::vector<uint8_t> odd = d;
  odd[3] = 12; // a list length of no whole descriptors
  EXPECT_FALSE(ParseFormatCapacities(odd.data(), odd.size(), &caps));
  std::vector<uint8_t> empty = d;
  empty[3] = 0;
  EXPECT_FALSE(ParseFormatCapacities(empty.data(), empty.size(), &caps));
  std::vector<uint8_t> reserved = d;
  reserved[8] = 0; // descriptor type 0 is reserved
  EXPECT_FALSE(ParseFormatCapacities(reserved.data(), reserved.size(), &caps));
}

TEST(UfiModeSense, WriteProtectIsBit7OfHeaderByte3) {
  const uint8_t hd[MODE_HEADER] = {0, 6, 0x94, 0x00, 0, 0, 0, 0};
  const uint8_t wp[MODE_HEADER] = {0, 6, 0x94, 0x80, 0, 0, 0, 0};
  EXPECT_FALSE(WriteProtected(hd));
  EXPECT_TRUE(WriteProtected(wp));
}

TEST(UfiSense, FixedAndDescriptorFormatsDecode) {
  uint8_t fixed[18] = {0x70, 0, 0x63 /* ILI and EOM above the key */, 0, 0, 0, 0, 10};
  fixed[12] = 0x30;
  fixed[13] = 0x01;
  TSense s = DecodeSense(fixed, sizeof fixed);
  EXPECT_EQ(s.key, 3);
  EXPECT_EQ(s.asc, 0x30);
  EXPECT_EQ(s.ascq, 0x01);
  fixed[0] = 0xF1; // deferred, with the valid bit
  EXPECT_EQ(DecodeSense(fixed, sizeof fixed).key, 3);
  const uint8_t descriptor[8] = {0x72, 0x07, 0x27, 0x00, 0, 0, 0, 0};
  s = DecodeSense(descriptor, sizeof descriptor);
  EXPECT_EQ(s.key, 7);
  EXPECT_EQ(s.asc, 0x27);
  EXPECT_EQ(DecodeSense(fixed, 13).key, 0); // cut before the ASCQ
  const uint8_t vendor[18] = {0x7F, 0, 0x03};
  EXPECT_EQ(DecodeSense(vendor, sizeof vendor).key, 0);
}

TEST(UfiStatus, EverySenseAndErrorMapsToTheClosestBiosStatus) {
  struct TCase {
    TFailure failure;
    uint8_t status;
  } cases[] = {
      // The drive's own word.
      {{REQ_READ, 0, {0x02, 0x3A, 0x00}}, 0x80}, // no medium
      {{REQ_OPEN, 0, {0x02, 0x04, 0x01}}, 0x80}, // becoming ready
      {{REQ_READ, 0, {0x06, 0x28, 0x00}}, 0x80}, // changed: as the change line
      {{REQ_WRITE, 0, {0x07, 0x27, 0x00}}, 0x03},
      {{REQ_FORMAT, 0, {0x07, 0x27, 0x00}}, 0x03},
      {{REQ_READ, 0, {0x03, 0x30, 0x01}}, 0x02}, // unformatted
      {{REQ_READ, 0, {0x03, 0x11, 0x00}}, 0x10}, // unrecovered read error
      {{REQ_READ, 0, {0x03, 0x10, 0x00}}, 0x10},
      {{REQ_READ, 0, {0x03, 0x12, 0x00}}, 0x02},
      {{REQ_READ, 0, {0x03, 0x14, 0x00}}, 0x04},
      {{REQ_READ, 0, {0x03, 0x15, 0x01}}, 0x40}, // seek
      {{REQ_FORMAT, 0, {0x03, 0x31, 0x01}}, 0x20},
      {{REQ_WRITE, 0, {0x03, 0x0C, 0x00}}, 0x04},
      {{REQ_READ, 0, {0x03, 0x55, 0x00}}, 0x10}, // a medium error no row names: by the request
      {{REQ_WRITE, 0, {0x03, 0x55, 0x00}}, 0x04},
      {{REQ_FORMAT, 0, {0x03, 0x55, 0x00}}, 0x20},
      {{REQ_READ, 0, {0x04, 0x00, 0x00}}, 0x20},
      {{REQ_FORMAT, 0, {0x05, 0x26, 0x00}}, 0x01},
      {{REQ_READ, 0, {0x05, 0x21, 0x00}}, 0x04},
      {{REQ_SET_MEDIA, 0, {0x05, 0x20, 0x00}}, 0x01},
      {{REQ_READ, 0, {0x0B, 0x08, 0x00}}, 0x20},
      {{REQ_READ, 0, {0x09, 0x00, 0x00}}, 0xBB}, // vendor specific
      {{REQ_READ, 0, {0x00, 0x00, 0x00}}, 0xBB}, // no sense and no error either: undefined
      // The block layer's: the sense stayed in the kernel.
      {{REQ_OPEN, ENOMEDIUM, {}}, 0x80},
      {{REQ_OPEN, EROFS, {}}, 0x03},
      {{REQ_OPEN, EACCES, {}}, 0x80}, // as the floppy driver's: reported, then no disk
      {{REQ_WRITE, EACCES, {}}, 0x03},
      {{REQ_FORMAT, EPERM, {}}, 0x03}, // the command filter: this user may not format
      {{REQ_READ, ENODATA, {}}, 0x10}, // a bad sector, through O_DIRECT
      {{REQ_WRITE, ENODATA, {}}, 0x04},
      {{REQ_READ, EIO, {}}, 0x10},
      {{REQ_FORMAT, EIO, {}}, 0x20},
      {{REQ_SET_MEDIA, EIO, {}}, 0x07},
      {{REQ_READ, ENOLINK, {}}, 0x80}, // unplugged
      {{REQ_READ, ETIMEDOUT, {}}, 0x80},
      {{REQ_READ, EBUSY, {}}, 0x80},
      {{REQ_READ, ENOSPC, {}}, 0x04},
      {{REQ_READ, EREMOTEIO, {}}, 0x04},
      {{REQ_SET_MEDIA, EINVAL, {}}, 0x01},
      {{REQ_READ, ENOMEM, {}}, 0xBB},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(FailureStatus(c.failure), c.status)
        << "request " << c.failure.kind << ", errno " << c.failure.error << ", sense "
        << int(c.failure.sense.key) << "/" << int(c.failure.sense.asc) << "/"
        << int(c.failure.sense.ascq);
}

// A sysfs tree as the kernel lays it out for a disk behind usb-storage.
class UfiSysfs : public ::testing::Test {
protected:
  void SetUp() override {
    char name[] = "/tmp/varnok-sysfs-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root = name;
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  // The block device 8:`minor` behind a USB interface of `subclass`, or
  // behind no USB at all (-1).
  void Disk(unsigned minor, int subclass) {
    namespace fs = std::filesystem;
    std::string host = root + "/devices/pci0000:00/0000:00:01.0";
    if (subclass >= 0) {
      const std::string port = "1-" + std::to_string(minor + 1);
      host += "/usb1/" + port + "/" + port + ":1.0";
      fs::create_directories(host);
      Write(host + "/bInterfaceClass", "08\n");
      char text[16];
      snprintf(text, sizeof text, "%02x\n", subclass);
      Write(host + "/bInterfaceSubClass", text);
    }
    const std::string block = host + "/host0/target0:0:0/0:0:0:" + std::to_string(minor) +
                              "/block/sd" + char('a' + minor);
    fs::create_directories(block + "/device");
    fs::create_directories(root + "/dev/block");
    fs::create_symlink(block, root + "/dev/block/8:" + std::to_string(minor));
    Write(block + "/device/rescan", "");
  }
  static void Write(const std::string& file, const std::string& text) {
    std::ofstream(file) << text;
  }
  std::string Read(const std::string& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string root;
};

TEST_F(UfiSysfs, OnlyAUsbInterfaceOfTheUfiSubclassIsAFloppyDrive) {
  Disk(0, 0x04); // a USB floppy drive
  Disk(1, 0x06); // a USB stick: SCSI transparent command set
  Disk(2, -1);   // a SATA disk
  EXPECT_TRUE(IsUfiDevice(root.c_str(), makedev(8, 0)));
  EXPECT_FALSE(IsUfiDevice(root.c_str(), makedev(8, 1)));
  EXPECT_FALSE(IsUfiDevice(root.c_str(), makedev(8, 2)));
  EXPECT_FALSE(IsUfiDevice(root.c_str(), makedev(8, 3))); // not there
}

TEST_F(UfiSysfs, RescanAsksTheScsiDeviceOfTheBlockDevice) {
  Disk(0, 0x04);
  EXPECT_TRUE(RescanDevice(root.c_str(), makedev(8, 0)));
  EXPECT_EQ(Read(root + "/dev/block/8:0/device/rescan"), "1");
  EXPECT_FALSE(RescanDevice(root.c_str(), makedev(8, 5)));
}
