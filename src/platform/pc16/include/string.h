// SPDX-License-Identifier: MIT
// The string and memory functions of the 16-bit runtime (runtime.cpp). The
// compiler itself calls the first four for copies and clears.
#ifndef VARNOK_PC16_STRING_H
#define VARNOK_PC16_STRING_H

#include <stddef.h>

extern "C" {
void* memcpy(void* dest, const void* src, size_t n);
void* memmove(void* dest, const void* src, size_t n);
void* memset(void* dest, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, size_t n);
char* strchr(const char* s, int c);
}

#endif
