// SPDX-License-Identifier: MIT
// The boot sector the program writes onto disks: a 1.44 MB FAT parameter
// block, the boot notice and boot code that chains to the first hard disk.
#ifndef VARNOK_DISKOPS_BOOTBLOCK_H
#define VARNOK_DISKOPS_BOOTBLOCK_H

#include "platform/types.h"

// DoInit patches the serial number fields in memory; DoWrite only copies.
extern byte BootBlock[512];

#endif
