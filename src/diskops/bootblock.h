// SPDX-License-Identifier: MIT
// The boot sector the program writes onto disks: a 1.44 MB FAT parameter
// block, the boot notice and boot code that chains to the first hard disk.
#ifndef VARNOK_DISKOPS_BOOTBLOCK_H
#define VARNOK_DISKOPS_BOOTBLOCK_H

#include "core/formats.h"
#include "platform/types.h"

// DoInit and DoWrite copy it; nothing changes it.
extern byte BootBlock[512];

// Lays the parameter block of `format` onto a copy of the boot block: for
// 1.44 MB the template's own.
void LayParameterBlock(PByte sector, const TFormatRow& format);

#endif
