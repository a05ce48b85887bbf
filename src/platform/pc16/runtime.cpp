// SPDX-License-Identifier: MIT
// Small over fast: string instructions and byte loops. The copies and clears
// are string instructions, so that g++ cannot turn a loop of them back into
// a call of the function itself; they rely on ES = DS, which the start-up
// sets and nothing changes.
#include "platform/pc16/runtime.h"
#include <stddef.h>
#include <string.h>

namespace {
THeap* Heap = nullptr;
}

void Pc16SetHeap(THeap* heap) {
  Heap = heap;
}

extern "C" {

void* memcpy(void* dest, const void* src, size_t n) {
  return memmove(dest, src, n);
}

void* memmove(void* dest, const void* src, size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dest);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  if (d < s) {
    asm volatile("cld; rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  } else if (d > s && n != 0) {
    d += n - 1;
    s += n - 1;
    asm volatile("std; rep movsb; cld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  }
  return dest;
}

void* memset(void* dest, int c, size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dest);
  asm volatile("cld; rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
  return dest;
}

int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(a);
  const unsigned char* q = static_cast<const unsigned char*>(b);
  for (; n != 0; n--, p++, q++) {
    if (*p != *q)
      return *p < *q ? -1 : 1;
  }
  return 0;
}

size_t strlen(const char* s) {
  const char* p = s;
  while (*p)
    p++;
  return size_t(p - s);
}

int strcmp(const char* a, const char* b) {
  for (;; a++, b++) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x != y)
      return x < y ? -1 : 1;
    if (x == 0)
      return 0;
  }
}

int strncmp(const char* a, const char* b, size_t n) {
  for (; n != 0; n--, a++, b++) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x != y)
      return x < y ? -1 : 1;
    if (x == 0)
      return 0;
  }
  return 0;
}

char* strchr(const char* s, int c) {
  for (;; s++) {
    if (*s == char(c))
      return const_cast<char*>(s);
    if (*s == '\0')
      return nullptr;
  }
}

// Static objects are never destroyed: the program ends through DOS or a
// halt, and nothing they hold outlives it.
void* __dso_handle = nullptr;
int __cxa_atexit(void (*)(void*), void*, void*) {
  return 0;
}

void __cxa_pure_virtual() {
  Pc16Abort();
}

// The linker script gathers the static constructors between these two.
typedef void (*TConstructor)();
extern TConstructor __init_array_start[];
extern TConstructor __init_array_end[];

void Pc16RunConstructors() {
  for (TConstructor* c = __init_array_start; c != __init_array_end; c++)
    (*c)();
}

} // extern "C"

void* operator new(size_t size) {
  return Heap != nullptr ? Heap->Alloc(unsigned(size)) : nullptr;
}
void* operator new[](size_t size) {
  return operator new(size);
}
void operator delete(void* block) noexcept {
  if (block != nullptr && Heap != nullptr)
    Heap->Free(static_cast<PByte>(block));
}
void operator delete[](void* block) noexcept {
  operator delete(block);
}
void operator delete(void* block, size_t) noexcept {
  operator delete(block);
}
void operator delete[](void* block, size_t) noexcept {
  operator delete(block);
}
