// Loader of a local decompressor library: opens it at run time, lets its
// "grPopulateApi" fill a table of ten function entries, and forwards calls to
// the entries by position. Failures go to the prover's log callback.
#pragma once

#include <cstdint>

extern "C" {

// An opaque decompressor context of the library.
typedef struct GreenReaperContext GreenReaperContext;

typedef void (*GreenReaperEntry)(void);

// Filled only by the library; an empty entry makes its forwarder do nothing.
extern GreenReaperEntry GreenReaperApi[10];

// 1 when the table was filled; otherwise 0 or the library's own result.
int32_t LoadGreenReaper(const char* path);

// Each calls its entry with the arguments as they are; 0 (or nothing) when the
// entry is empty. No exception leaves them: one thrown by entry 4 is reported
// and gives 0; one thrown by another entry gives 0 as well.
int32_t GreenReaperCall0(uint64_t a, uint64_t b, uint64_t c);
void GreenReaperCall1(void* ref);
uint64_t GreenReaperCall2(uint64_t a, uint64_t b, uint64_t c);
int32_t GreenReaperCall3(uint64_t a, uint64_t b);
int32_t GreenReaperCall4(uint64_t a, uint64_t b);
int32_t GreenReaperCall8(void);
void GreenReaperCall9(int32_t a, void* ref, uint32_t b);

}  // extern "C"
