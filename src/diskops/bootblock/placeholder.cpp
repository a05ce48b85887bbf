#include "diskops/bootblock.h"
byte BootBlock[512];
