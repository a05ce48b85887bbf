// SPDX-License-Identifier: MIT
#include "core/msg.h"
#include "front/front.h"
#include "front/settings.h"

bool MakeJob(TDiskJob& job) {
  // With -f auto the default format stands in until a disk's own is found.
  job.bFindFormat = nFormat == FORMAT_AUTO;
  job.format = FormatOfCode(job.bFindFormat ? DefaultFormat : nFormat);
  if (job.format == nullptr) {
    // The option scanner takes no code without a row: a fault of the program.
    TMsg(ERR_STREAM).Str("Internal error: no format ").Num(nFormat).Nl();
    return false;
  }
  job.drive = TFloppyDisk::TDrive(nDrive);
  job.bFormat = bFormat;
  job.bBootSector = bBootSector;
  job.bVSN = bVSN;
  job.lVSN = lVSN;
  job.bRescue = bRescue;
  job.image = TImageKind(nImageKind);
  job.comment = szComment;
  job.tally = nullptr;
  return true;
}
