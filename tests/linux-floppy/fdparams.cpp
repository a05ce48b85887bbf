// SPDX-License-Identifier: MIT
// A test helper for the floppy guest, run as root: tells the kernel's floppy
// driver a drive type other than the one the machine's CMOS gives, or sets
// a disk layout on a drive node, so that a disk can be read by dd through
// the driver alone.
//
//   fdparams drive NODE 360|1200
//   fdparams layout NODE SECTORS HEADS TRACKS STRETCH GAP RATE SPEC1 FMTGAP
//   fdparams show NODE          (the layout the driver holds: sectors heads tracks)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fd.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The driver's own parameters of the two 5.25" drive types (its table of
// default drive parameters): CMOS type, highest data rate, tracks, steps,
// the formats it tries on a new disk and the native one.
static void DriveType(floppy_drive_params* p, int kb) {
  const short probe360[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  const short probe1200[8] = {2, 5, 6, 23, 10, 20, 12, 0};
  const bool small = kb == 360;
  p->cmos = small ? 1 : 2;
  p->max_dtr = small ? 300 : 500;
  p->tracks = small ? 40 : 83;
  p->srt = small ? 8000 : 6000;
  p->rps = small ? 5 : 6;
  p->interleave_sect = 17;
  p->native_format = small ? 1 : 2;
  for (int i = 0; i < 8; i++)
    p->autodetect[i] = small ? probe360[i] : probe1200[i];
}

int main(int argc, char** argv) {
  if (argc < 3)
    return 2;
  int fd = open(argv[2], O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    perror(argv[2]);
    return 1;
  }
  if (strcmp(argv[1], "show") == 0) {
    floppy_struct g;
    if (ioctl(fd, FDGETPRM, &g) != 0) {
      perror("FDGETPRM");
      return 1;
    }
    printf("layout %u %u %u\n", g.sect, g.head, g.track);
    return 0;
  }
  if (argc < 4)
    return 2;
  if (strcmp(argv[1], "drive") == 0) {
    floppy_drive_params p;
    if (ioctl(fd, FDGETDRVPRM, &p) != 0) {
      perror("FDGETDRVPRM");
      return 1;
    }
    DriveType(&p, atoi(argv[3]));
    if (ioctl(fd, FDSETDRVPRM, &p) != 0) {
      perror("FDSETDRVPRM");
      return 1;
    }
  } else if (strcmp(argv[1], "layout") == 0 && argc == 11) {
    floppy_struct g = {};
    g.sect = unsigned(strtoul(argv[3], nullptr, 0));
    g.head = unsigned(strtoul(argv[4], nullptr, 0));
    g.track = unsigned(strtoul(argv[5], nullptr, 0));
    g.size = g.sect * g.head * g.track;
    g.stretch = unsigned(strtoul(argv[6], nullptr, 0));
    g.gap = static_cast<unsigned char>(strtoul(argv[7], nullptr, 0));
    g.rate = static_cast<unsigned char>(strtoul(argv[8], nullptr, 0));
    g.spec1 = static_cast<unsigned char>(strtoul(argv[9], nullptr, 0));
    g.fmt_gap = static_cast<unsigned char>(strtoul(argv[10], nullptr, 0));
    if (ioctl(fd, FDSETPRM, &g) != 0) {
      perror("FDSETPRM");
      return 1;
    }
  } else {
    return 2;
  }
  puts("fdparams: done");
  return 0;
}
