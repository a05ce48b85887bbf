// SPDX-License-Identifier: MIT
// The backends of device nodes on a node this user may not open: each is
// asked in a child process that runs as a user other than root, since root
// opens any file.
#include "platform/linux/int13/drive_backend.h"
#include "unit/fakes.h"
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const uid_t NOBODY = 65534;

// The statuses of the first calls on drive A: bound to `path`, and what
// the drive said, on standard error.
void AskAsAnotherUser(TDriveBackend* (*make)(const char* path, char letter),
                      const std::string& path) {
  if (geteuid() == 0 && setuid(NOBODY) != 0) {
    perror("setuid");
    _exit(2);
  }
  TFakePlatform platform;
  std::unique_ptr<TDriveBackend> drive(make(path.c_str(), 'A'));
  TGeometry g;
  const unsigned geometry = drive->Geometry(g), again = drive->Geometry(g),
                 media = drive->SetGeometry(*FormatOfCode(1440));
  fprintf(stderr, "statuses %02X %02X %02X\n%s", geometry, again, media,
          platform.console.err.c_str());
  _exit(0);
}

TDriveBackend* MakeUsbFloppy(const char* path, char letter) {
  return MakeBlockDevice(path, letter, true);
}
TDriveBackend* MakeOtherBlockDevice(const char* path, char letter) {
  return MakeBlockDevice(path, letter, false);
}

} // namespace

// A refused opening is said once, and then the drive answers as one
// without a disk: 80h from every backend alike.
TEST(DeviceNode, AnOpeningRefusedToTheUserAnswersLikeAnEmptyDriveInEveryBackend) {
  char name[] = "/tmp/varnok-node-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(chmod(name, 0), 0);
  const std::string path = name;
  struct TCase {
    const char* backend;
    TDriveBackend* (*make)(const char* path, char letter);
    const char* groups;
  } cases[] = {
      {"floppy driver", MakeFloppyDevice, "disk or floppy"},
      {"USB floppy drive", MakeUsbFloppy, "disk"},
      {"other block device", MakeOtherBlockDevice, "disk"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.backend);
    const std::string said = "^statuses 80 80 80\nDrive A: no access to " + path +
                             " \\(Permission denied\\); membership of the group " + c.groups +
                             " is the usual remedy\n$";
    EXPECT_EXIT(AskAsAnotherUser(c.make, path), testing::ExitedWithCode(0), said);
  }
  unlink(name);
}
