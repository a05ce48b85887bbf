// SPDX-License-Identifier: MIT
// The one piece of <stdlib.h> a 16-bit build has: the environment, as the
// platform of the build keeps it.
#ifndef VARNOK_PC16_STDLIB_H
#define VARNOK_PC16_STDLIB_H

#include <stddef.h>

extern "C" {
// The value of environment variable `name`, or a null pointer.
char* getenv(const char* name);
}

#endif
