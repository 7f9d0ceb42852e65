#pragma once

// Counts the bytes the whole process copies with memcpy and memmove (the
// program's own code and every library that calls them, FFmpeg included),
// while counting is on. Linux only: the benchmark that links this file
// provides the C library's copy functions itself and hands each call on.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void CopyCounterStart(void);
void CopyCounterStop(void);
uint64_t CopyCounterBytes(void);
uint64_t CopyCounterCalls(void);
// Each caller that copied at least 1000 bytes per second of `seconds`:
// bytes per second and the function (from its library's symbols).
void CopyCounterPrintCallers(double seconds);

#ifdef __cplusplus
}
#endif
