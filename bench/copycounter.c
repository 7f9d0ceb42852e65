// The C library's memcpy, memmove and their checked forms, each counting
// and then calling the C library's own (found with dlsym). Until that is
// found (dlsym itself may copy), a plain byte loop copies.

#define _GNU_SOURCE
#include "copycounter.h"

#include <dlfcn.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdio.h>

// Puts wrappers in front of the C library's copy functions: each runs Count, then forwards to the
// pointer set by the constructor, or to ByteMove while that is null. While counting is on, Count
// adds to two process-wide totals and to a table of bytes keyed by return address. Callers start,
// do the work, stop, then read; starting zeroes the totals but not the table.
typedef void* (*CopyFunction)(void*, const void*, size_t);

static CopyFunction realMemcpy;
static CopyFunction realMemmove;
static atomic_bool counting;
static atomic_uint_fast64_t copiedBytes;
static atomic_uint_fast64_t copyCalls;

// RTLD_NEXT searches past this object, so the wrappers don't find themselves and recurse.
__attribute__((constructor(101))) static void FindCopyFunctions(void) {
  CopyFunction copy = (CopyFunction)dlsym(RTLD_NEXT, "memcpy");
  CopyFunction move = (CopyFunction)dlsym(RTLD_NEXT, "memmove");
  realMemmove = move;
  realMemcpy = copy;
}

// Bytes by the code that asked for the copy (its return address).
#define kCallers 4096
static _Atomic(uintptr_t) callerAddress[kCallers];
static atomic_uint_fast64_t callerBytes[kCallers];

// Linear probing from a hashed slot: 0x401230 shifted by 4 is 0x40123, modulo 4096 slot 0x123. If
// 64 slots in a row belong to other callers, the bytes go into the totals alone.
static void CountCaller(uintptr_t caller, size_t n) {
  size_t slot = (caller >> 4) % kCallers;
  for (int probe = 0; probe < 64; ++probe, slot = (slot + 1) % kCallers) {
    uintptr_t seen = atomic_load_explicit(&callerAddress[slot], memory_order_relaxed);
    // A failed exchange loads the winner's address into seen, so threads racing to enter the same
    // caller both match below.
    if (seen == 0 && atomic_compare_exchange_strong(&callerAddress[slot], &seen, caller)) seen = caller;
    if (seen == caller) {
      atomic_fetch_add_explicit(&callerBytes[slot], n, memory_order_relaxed);
      return;
    }
  }
}

// A macro, because the return address must be taken in the wrapper's own frame to name its caller.
#define Count(n)                                                           \
  do {                                                                     \
    if (atomic_load_explicit(&counting, memory_order_relaxed)) {           \
      atomic_fetch_add_explicit(&copiedBytes, (n), memory_order_relaxed);  \
      atomic_fetch_add_explicit(&copyCalls, 1, memory_order_relaxed);      \
      CountCaller((uintptr_t)__builtin_return_address(0), (n));            \
    }                                                                      \
  } while (0)

// Volatile keeps the compiler from turning these loops into a memcpy or memmove call, which would
// land back in the wrappers.
static void* ByteMove(void* dest, const void* src, size_t n) {
  volatile unsigned char* d = dest;
  const volatile unsigned char* s = src;
  if (d < s) {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  } else {
    // Backwards for overlap: moving 4 bytes up by 2 reads bytes 2 and 3 before they are
    // overwritten.
    for (size_t i = n; i > 0; --i) d[i - 1] = s[i - 1];
  }
  return dest;
}

void* memcpy(void* dest, const void* src, size_t n) {
  Count(n);
  return realMemcpy != NULL ? realMemcpy(dest, src, n) : ByteMove(dest, src, n);
}

void* memmove(void* dest, const void* src, size_t n) {
  Count(n);
  return realMemmove != NULL ? realMemmove(dest, src, n) : ByteMove(dest, src, n);
}

void* __memcpy_chk(void* dest, const void* src, size_t n, size_t destSize) {
  (void)destSize;
  Count(n);
  return realMemcpy != NULL ? realMemcpy(dest, src, n) : ByteMove(dest, src, n);
}

void* __memmove_chk(void* dest, const void* src, size_t n, size_t destSize) {
  (void)destSize;
  Count(n);
  return realMemmove != NULL ? realMemmove(dest, src, n) : ByteMove(dest, src, n);
}

void* mempcpy(void* dest, const void* src, size_t n) {
  Count(n);
  return (unsigned char*)(realMemcpy != NULL ? realMemcpy(dest, src, n) : ByteMove(dest, src, n)) + n;
}

// For a run of 600 seconds a caller needs 600,000 bytes to be listed. Output is in slot order, one
// line per return address, so a function can appear more than once.
void CopyCounterPrintCallers(double perSecond) {
  for (int i = 0; i < kCallers; ++i) {
    const uintptr_t caller = atomic_load(&callerAddress[i]);
    const uint64_t bytes = atomic_load(&callerBytes[i]);
    if (caller == 0 || bytes < 1000 * perSecond) continue;  // at least 1000 bytes a second
    Dl_info info;
    const char* name = "?";
    const char* object = "?";
    if (dladdr((void*)caller, &info) != 0) {
      if (info.dli_sname != NULL) name = info.dli_sname;
      if (info.dli_fname != NULL) object = info.dli_fname;
    }
    printf("  %12.0f bytes/s  %s (%s)\n", (double)bytes / perSecond, name, object);
  }
}

void CopyCounterStart(void) {
  // Zeroed before the flag goes up; the other way round would wipe copies already counted.
  atomic_store(&copiedBytes, 0);
  atomic_store(&copyCalls, 0);
  atomic_store(&counting, 1);
}

void CopyCounterStop(void) { atomic_store(&counting, 0); }
uint64_t CopyCounterBytes(void) { return atomic_load(&copiedBytes); }
uint64_t CopyCounterCalls(void) { return atomic_load(&copyCalls); }
