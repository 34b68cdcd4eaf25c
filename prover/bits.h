// Bit strings that also read as unsigned numbers, most significant bit first,
// kept in 64-bit words. Every value the prover handles (x, y and f values,
// metadata, checkpoint entries, parks, proofs, qualities) lives in one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "prover/exceptions.h"

namespace kestrane::prover {

using uint128_t = unsigned __int128;

namespace bits_detail {
// Out of line so that the header does not pull in iostream.
[[noreturn]] void ThrowCapacity();
[[noreturn]] void ThrowDifferentSizes();
[[noreturn]] void ReportAndThrowNotUint64(uint32_t wordCount, uint32_t size);
void PrintSplitting();
}  // namespace bits_detail

// Up to Capacity words inside the object. Copies take only the used words,
// and the store refuses to grow rather than write past its end.
template <class Count, Count Capacity>
class FixedWords {
 public:
  static constexpr Count kCapacity = Capacity;

  FixedWords() = default;
  FixedWords(const FixedWords& other) : count(other.count) { std::copy_n(other.words, count, words); }
  FixedWords& operator=(const FixedWords& other) {
    count = other.count;
    std::copy_n(other.words, count, words);
    return *this;
  }

  Count size() const { return count; }
  uint64_t& operator[](Count i) { return words[i]; }
  const uint64_t& operator[](Count i) const { return words[i]; }
  void push_back(uint64_t word) {
    if (count >= kCapacity) bits_detail::ThrowCapacity();
    words[count++] = word;
  }
  bool can_grow() const { return count < kCapacity; }
  void clear() { count = 0; }

 private:
  uint64_t words[kCapacity];
  Count count = 0;
};

// Up to 10 words inside the object.
class SmallVector : public FixedWords<uint16_t, 10> {};

// Any number of words, on the heap.
class WordVector {
 public:
  uint32_t size() const { return static_cast<uint32_t>(words.size()); }
  uint64_t& operator[](uint32_t i) { return words[i]; }
  const uint64_t& operator[](uint32_t i) const { return words[i]; }
  void push_back(uint64_t word) { words.push_back(word); }
  bool can_grow() const { return true; }
  void clear() { words.clear(); }
  void reserve(uint32_t n) { words.reserve(n); }

 private:
  std::vector<uint64_t> words;
};

// Up to 2048 words inside the object: one table-7 park.
class FixedWords2048 : public FixedWords<uint32_t, 2048> {};

template <class Store>
class BitsGeneric {
 public:
  BitsGeneric() = default;

  // numBits - 8*numBytes zero bits, then the bytes, each most significant bit first.
  static BitsGeneric FromBytes(const uint8_t* bytes, uint32_t numBytes, uint32_t numBits) {
    BitsGeneric r;
    const uint64_t byteBits = uint64_t{numBytes} * 8;
    uint64_t pad = numBits > byteBits ? numBits - byteBits : 0;
    while (pad >= 64) {
      r.AppendBits(0, 64);
      pad -= 64;
    }
    if (pad > 0) r.AppendBits(0, static_cast<uint8_t>(pad));
    uint32_t i = 0;
    for (; i + 8 <= numBytes; i += 8) {
      uint64_t w = 0;
      for (uint32_t j = 0; j < 8; ++j) w = (w << 8) | bytes[i + j];
      r.AppendBits(w, 64);
    }
    if (i < numBytes) {
      const uint32_t m = numBytes - i;
      uint64_t w = 0;
      for (uint32_t j = 0; j < m; ++j) w = (w << 8) | bytes[i + j];
      r.AppendBits(w, static_cast<uint8_t>(8 * m));
    }
    return r;
  }

  static BitsGeneric FromUint64(uint64_t value, uint32_t width) {
    BitsGeneric r;
    if (width <= 64) {
      r.words.push_back(value);
      r.lastBits = static_cast<uint8_t>(width);
      return r;
    }
    uint32_t n = 0;
    for (uint64_t v = value; v != 0; v >>= 1) ++n;
    uint32_t zeros = width - n;
    while (zeros > 64) {
      r.AppendBits(0, 64);
      zeros -= 64;
    }
    r.AppendBits(0, static_cast<uint8_t>(zeros));
    r.AppendBits(value, static_cast<uint8_t>(n));
    return r;
  }

  static BitsGeneric FromValue(uint128_t value, uint32_t width) {
    if (width <= 64) return FromUint64(static_cast<uint64_t>(value), width);
    BitsGeneric r = FromUint64(static_cast<uint64_t>(value >> 64), width - 64);
    r.AppendBits(static_cast<uint64_t>(value), 64);
    return r;
  }

  // Appends the width-bit value (value < 2^width, width <= 64).
  void AppendBits(uint64_t value, uint8_t width) {
    const uint32_t n = words.size();
    if (n == 0 || lastBits == 64) {
      // A zero-width value adds no bits, so it must not fail on a full fixed store.
      if (width == 0 && !words.can_grow()) return;
      words.push_back(value);
      lastBits = width;
      return;
    }
    uint64_t& last = words[n - 1];
    if (width == 64 && lastBits == 0) {
      // The empty last word takes the whole value; a shift by 64 is not defined.
      last = value;
      lastBits = 64;
      return;
    }
    const uint8_t free = static_cast<uint8_t>(64 - lastBits);
    if (width <= free) {
      last = (last << width) + value;
      lastBits = static_cast<uint8_t>(lastBits + width);
      return;
    }
    const uint8_t rest = static_cast<uint8_t>(width - free);
    const uint64_t head = (last << free) + (value >> rest);
    // Grow first: a full fixed store throws with the string unchanged.
    words.push_back(value & ((uint64_t{1} << rest) - 1));
    words[n - 1] = head;
    lastBits = rest;
  }

  void AppendValue(uint128_t value, uint8_t width) {
    if (width <= 64) {
      AppendBits(static_cast<uint64_t>(value), width);
      return;
    }
    bits_detail::PrintSplitting();
    AppendBits(static_cast<uint64_t>(value >> 64), static_cast<uint8_t>(width - 64));
    AppendBits(static_cast<uint64_t>(value), 64);
  }

  template <class Other>
  void Append(const BitsGeneric<Other>& other) {
    const uint32_t n = other.WordCount();
    if (n == 0) return;
    for (uint32_t i = 0; i + 1 < n; ++i) AppendBits(other.Word(i), 64);
    AppendBits(other.Word(n - 1), other.LastBits());
  }

  template <class Other>
  BitsGeneric Concat(const BitsGeneric<Other>& other) const {
    BitsGeneric r = *this;
    r.Append(other);
    return r;
  }

  // Bits [start, min(end, Size())).
  BitsGeneric BitRange(uint32_t start, uint32_t end) const {
    const uint32_t size = Size();
    if (end > size) end = size;
    if (start >= end) return BitsGeneric();
    const uint32_t sw = start / 64, ew = end / 64;
    const uint32_t s = start % 64, e = end % 64;
    if (sw == ew) {
      const uint32_t b = WordBits(sw);
      uint64_t w = words[sw];
      if (s > 0) w &= (uint64_t{1} << (b - s)) - 1;
      w >>= (b - e);
      return FromUint64(w, e - s);
    }
    BitsGeneric r;
    if (s == 0) {
      r.AppendBits(words[sw], 64);
    } else {
      r.AppendBits(words[sw] & ((uint64_t{1} << (64 - s)) - 1), static_cast<uint8_t>(64 - s));
    }
    for (uint32_t i = sw + 1; i < ew; ++i) r.AppendBits(words[i], 64);
    if (e > 0) r.AppendBits(words[ew] >> (WordBits(ew) - e), static_cast<uint8_t>(e));
    return r;
  }

  BitsGeneric FirstBits(uint32_t n) const { return BitRange(0, n); }

  uint32_t Size() const {
    const uint32_t n = words.size();
    if (n == 0) return 0;
    return 64 * (n - 1) + lastBits;
  }

  uint64_t ToUint64() const {
    if (words.size() != 1) bits_detail::ReportAndThrowNotUint64(words.size(), Size());
    return words[0];
  }

  // Writes ceil(Size()/8) bytes, most significant bit first, zero-filled at the end.
  void WriteBytes(uint8_t* out) const {
    const uint32_t n = words.size();
    if (n == 0) return;
    for (uint32_t i = 0; i + 1 < n; ++i) {
      const uint64_t w = words[i];
      for (int j = 0; j < 8; ++j) *out++ = static_cast<uint8_t>(w >> (56 - 8 * j));
    }
    // A last word that holds no bits yet contributes nothing.
    if (lastBits == 0) return;
    const uint64_t w = words[n - 1] << (64 - lastBits);
    const int bytes = (lastBits + 7) / 8;
    for (int j = 0; j < bytes; ++j) *out++ = static_cast<uint8_t>(w >> (56 - 8 * j));
  }

  template <class Other>
  bool Less(const BitsGeneric<Other>& other) const {
    return Compare(other) < 0;
  }
  template <class Other>
  bool Greater(const BitsGeneric<Other>& other) const {
    return Compare(other) > 0;
  }

  // Same size and same bits; never throws.
  template <class Other>
  bool Equals(const BitsGeneric<Other>& other) const {
    const uint32_t size = Size();
    if (size != other.Size()) return false;
    const uint32_t used = (size + 63) / 64;
    for (uint32_t i = 0; i < used; ++i) {
      if (words[i] != other.Word(i)) return false;
    }
    return true;
  }

  // Raw layout, for tests and for code that reads words directly.
  uint32_t WordCount() const { return words.size(); }
  uint64_t Word(uint32_t i) const { return words[i]; }
  uint8_t LastBits() const { return lastBits; }

 private:
  uint32_t WordBits(uint32_t i) const { return i + 1 == words.size() ? lastBits : 64; }

  template <class Other>
  int Compare(const BitsGeneric<Other>& other) const {
    const uint32_t size = Size();
    if (size != other.Size()) bits_detail::ThrowDifferentSizes();
    // Only words that carry bits take part (an empty last word carries none).
    const uint32_t used = (size + 63) / 64;
    for (uint32_t i = 0; i < used; ++i) {
      const uint64_t a = words[i], b = other.Word(i);
      if (a != b) return a < b ? -1 : 1;
    }
    return 0;
  }

  Store words;
  uint8_t lastBits = 0;
};

extern template class BitsGeneric<SmallVector>;
extern template class BitsGeneric<WordVector>;
extern template class BitsGeneric<FixedWords2048>;

}  // namespace kestrane::prover
