// A stand-in decompressor library for the loader's test: populate answers
// RESULT after filling the table.
#include <cstdint>
#include <stdexcept>
// E is the single slot type of the table: each function is stored cast to it and has to be cast
// back to its own signature before it is called.
typedef void (*E)(void);
static int32_t e0(uint64_t a, uint64_t b, uint64_t c) { return static_cast<int32_t>(a + b + c); }
static void e1(void* r) { *static_cast<int*>(r) += 1; }
static uint64_t e2(uint64_t a, uint64_t b, uint64_t c) { return a * b * c; }
static int32_t e3(uint64_t a, uint64_t b) { return static_cast<int32_t>(a - b); }
static int32_t e4(uint64_t a, uint64_t b) {
  // Inputs 1, 2 and 3 throw a standard exception, a bare string literal and an int, so every kind
  // of throw leaving the library can be exercised; any other value returns a + b.
  if (a == 1) throw std::runtime_error("proof 100%s lost");
  if (a == 2) throw "bare text";
  if (a == 3) throw 42;
  return static_cast<int32_t>(a + b);
}
static int32_t e8() { return 8; }
static void e9(int32_t a, void* r, uint32_t b) { *static_cast<int64_t*>(r) = a + static_cast<int64_t>(b); }
extern "C" int32_t grPopulateApi(void* api, uint64_t size, int32_t version) {
  // Only a table of 80 bytes with version 1 is filled. Any other size or version returns 5 and
  // writes nothing. With 8-byte pointers, 80 bytes is ten slots, and slots 5 to 7 keep whatever
  // the caller left in them.
  if (size != 80 || version != 1) return 5;
  E* t = static_cast<E*>(api);
  t[0] = reinterpret_cast<E>(e0);
  t[1] = reinterpret_cast<E>(e1);
  t[2] = reinterpret_cast<E>(e2);
  t[3] = reinterpret_cast<E>(e3);
  t[4] = reinterpret_cast<E>(e4);
  t[8] = reinterpret_cast<E>(e8);
  t[9] = reinterpret_cast<E>(e9);
  return RESULT;
}
