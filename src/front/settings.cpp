// SPDX-License-Identifier: MIT
#include "front/settings.h"

bool bError;
bool bVerbose;
bool bRead;
bool bVerify;
bool bWrite;
bool bFormat;
bool bClear;
bool bInit;
bool bBootSector;
bool bRescue;
bool bVSN;
int16_t nDrive = -1;
int16_t nFormat = -1;
int32_t lVSN;
bool bAuto;
int32_t lCount;
const char* pManifest;
const char* pLog;
int8_t nImageKind;
const char* szComment;

void ResetSettings() {
  bError = bVerbose = bRead = bVerify = bWrite = false;
  bFormat = bClear = bInit = bBootSector = bVSN = bRescue = false;
  nDrive = -1;
  nFormat = -1;
  lVSN = 0;
  bAuto = false;
  lCount = 0;
  pManifest = pLog = nullptr;
  nImageKind = 0;
  szComment = nullptr;
}
