/*
 * Builds v1 and v2 plot headers byte by byte, writes them to a temporary directory and opens them
 * through the flat CreateDiskProver entry. For each broken header it checks that one message
 * reaches the error buffer, the log callback and standard output. Other tests pin the C2 size
 * bound, the refusal of sparse C2 tables, the header fields of both versions and the C2 loading
 * rules.
 */
#include "prover/disk_prover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "prover/flat.h"
#include "testing/temp_dir.h"

namespace kestrane::prover {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low width bytes of v, most significant first: PutBE(out, 0x1000, 8) appends 00 00 00
// 00 00 00 10 00.
void PutBE(Bytes& out, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutLE(Bytes& out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutText(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// A plot header followed directly by its C2 table.
struct Header {
  // 1 writes the "Proof of Space Plot" magic and a format string; 2 writes "PLOT", a little-endian
  // version word and the flags.
  int version = 2;
  uint8_t k = 32;
  Bytes memo = Bytes(112, 0x5a);
  // Bit 0 makes Build append the level byte after the flags.
  uint32_t flags = 0;
  uint8_t level = 0;
  std::string format = "v1.0";
  // Each value is written left-aligned in (k + 7) / 8 bytes.
  std::vector<uint64_t> c2 = {5, 9, 12};
};

Bytes PlotId() {
  Bytes id(32);
  for (int i = 0; i < 32; ++i) id[i] = static_cast<uint8_t>(0xA0 + i);
  return id;
}

// v2 layout: magic 4, version 4, id 32, k 1, memo length 2, memo, flags 4, optional level, ten
// 8-byte pointers, C2 table; v1 puts a 19-byte magic first, has no version or flags, and adds a
// format length and text after k.
Bytes Build(const Header& h) {
  Bytes out;
  if (h.version == 1) {
    PutText(out, "Proof of Space Plot");
  } else {
    PutText(out, "PLOT");
    PutLE(out, 2, 4);
  }
  const Bytes id = PlotId();
  out.insert(out.end(), id.begin(), id.end());
  out.push_back(h.k);
  if (h.version == 1) {
    PutBE(out, h.format.size(), 2);
    PutText(out, h.format);
  }
  PutBE(out, h.memo.size(), 2);
  out.insert(out.end(), h.memo.begin(), h.memo.end());
  if (h.version == 2) {
    PutLE(out, h.flags, 4);
    if (h.flags & 1) out.push_back(h.level);
  }
  const uint64_t entry = (h.k + 7) / 8;
  // The ten pointers take 80 bytes, so slot 9 points just past them and slot 10 at the table's
  // end.
  const uint64_t c2 = out.size() + 80;
  for (uint64_t slot = 1; slot <= 8; ++slot) PutBE(out, 0x1000 * slot, 8);
  PutBE(out, c2, 8);
  PutBE(out, c2 + entry * h.c2.size(), 8);
  // Shifting left by 8·entry − k puts the value in the top k bits: with k = 9, 343 << 7 gives AB
  // 80. With k = 0 the width is 0 and nothing is written.
  for (uint64_t v : h.c2) PutBE(out, v << (8 * entry - h.k), static_cast<int>(entry));
  return out;
}

// A global, because the callback is a plain function pointer with no context.
std::vector<std::string> g_logged;
void RecordLog(const char* text) { g_logged.emplace_back(text); }

// Opens through the flat entry and collects every channel a failure reaches.
struct Opened {
  std::unique_ptr<DiskProver> prover;
  std::string buffer;
  std::vector<std::string> logged;
  std::string stdoutText;
};

Opened Open(const std::string& path) {
  Opened r;
  char buffer[1024];
  // Prefilling with 'x' makes an untouched buffer read as 1023 'x' characters, never equal to an
  // expected message.
  std::memset(buffer, 'x', sizeof buffer);
  buffer[1023] = '\0';
  g_logged.clear();
  RegisterLogCallback(RecordLog);
  ::testing::internal::CaptureStdout();
  r.prover.reset(CreateDiskProver(path.c_str(), buffer));
  r.stdoutText = ::testing::internal::GetCapturedStdout();
  r.buffer = buffer;
  r.logged = g_logged;
  // Unregistered so later tests do not write into g_logged.
  RegisterLogCallback(nullptr);
  return r;
}

struct FailureCase {
  const char* name;
  Bytes bytes;
  std::string message;
  std::string extraStdout = "";  // printed before the exception line
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Cuts the file to n bytes, or pads it with zeros.
Bytes WithSize(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

std::vector<FailureCase> FailureCases() {
  std::vector<FailureCase> cases;
  Bytes plot;
  PutText(plot, "PLOT");
  // The first read is of the 4-byte "PLOT" magic.
  cases.push_back({"empty file", {}, "badbit or failbit after reading size 4 at position 0"});
  {
    Bytes b = plot;
    PutLE(b, 1, 4);
    cases.push_back({"version 1 in a v2 header", b, "Unsupported version."});
  }
  {
    Bytes b = plot;
    PutBE(b, 2, 4);
    // The version word is read little-endian, so a big-endian 2 is refused.
    cases.push_back({"big-endian version 2", b, "Unsupported version."});
  }
  {
    Bytes b = {0x0a, 0xff};
    b.resize(19, 0x41);
    // The message shows the first 19 bytes in hex.
    cases.push_back({"neither magic", b, "Invalid plot header magic: 0aff" + Repeat("41", 17)});
  }
  // Without "PLOT", 15 more bytes are read at 4 to complete the 19-byte v1 magic; a 10-byte file
  // fails there.
  cases.push_back({"short non-PLOT file", Bytes(10, 0x41), "badbit or failbit after reading size 15 at position 4"});
  {
    Header h;
    h.version = 1;
    h.format = "v1.0x";
    // Only the length-4 text "v1.0" passes of the cases shown.
    cases.push_back({"format description of length 5", Build(h), "Invalid plot file format"});
    h.format = "v2.0";
    cases.push_back({"other format description", Build(h), "Invalid plot file format"});
  }
  {
    Header h;
    h.version = 1;
    Bytes b = Build(h);
    b[52] = 0xff;  // L = 65535: refused without reading past the 50 bytes
    b[53] = 0xff;
    cases.push_back({"huge format length", b, "Invalid plot file format"});
    // The v1 reader takes 50 bytes at 54 in one read, so any file shorter than 104 bytes fails
    // there.
    cases.push_back({"v1 file shorter than 104 bytes", WithSize(b, 103),
                     "badbit or failbit after reading size 50 at position 54"});
  }
  {
    Header h;
    // The memo starts at 43 and is read whole, so a file ending inside it fails that read.
    cases.push_back({"v2 file ending inside the memo", WithSize(Build(h), 100),
                     "badbit or failbit after reading size 112 at position 43"});
    // The header's first read takes 4096 bytes; the memo runs past them.
    h.memo = Bytes(6000, 0x21);
    cases.push_back({"v2 file ending inside a memo longer than the first read", WithSize(Build(h), 5000),
                     "badbit or failbit after reading size 6000 at position 43"});
  }
  {
    Header h;
    // k = 0 gives entries of zero bytes; one entry is too few because the last one is never
    // loaded.
    h.k = 0;
    cases.push_back({"k = 0", Build(h), "Invalid C2 table size"});
    h.k = 32;
    h.c2 = {5};
    cases.push_back({"one C2 entry", Build(h), "Invalid C2 table size"});
  }
  {
    Header h;
    Bytes b = Build(h);
    // The table is three 4-byte entries; slot 10 is the 8 bytes before it.
    const size_t slot10 = b.size() - 3 * 4 - 8;
    Bytes p;
    const size_t c2 = b.size() - 12;
    PutBE(p, c2 + 4 * 40, 8);  // 40 entries, within k's bound, past the end of the file
    std::copy(p.begin(), p.end(), b.begin() + static_cast<long>(slot10));
    // The fourth entry, at c2 + 12, is where the file ends.
    cases.push_back({"C2 entries past the end of the file", b,
                     "badbit or failbit after reading size 4 at position " + std::to_string(c2 + 12)});
  }
  {
    Header h;
    Bytes b = Build(h);
    const size_t slot9 = b.size() - 3 * 4 - 16;
    b[slot9] = 0x80;  // 2^63 + small: never passed on as a negative offset
    for (int i = 1; i < 8; ++i) b[slot9 + i] = 0;
    // The pointer becomes exactly 2^63, and the failure reports it unsigned.
    cases.push_back({"C2 pointer at 2^63", b, "badbit or failbit after seeking to 9223372036854775808"});
  }
  {
    Header h;
    // k = 65 gives 9-byte entries; with no C2 values, slot 10 is the last 8 bytes of the header.
    h.k = 65;
    h.c2 = {};
    Bytes b = Build(h);
    // Two 9-byte entries after the header: the slots say so, the values are zero.
    const size_t slot10 = b.size() - 8;
    Bytes p;
    PutBE(p, b.size() + 18, 8);
    std::copy(p.begin(), p.end(), b.begin() + static_cast<long>(slot10));
    b.resize(b.size() + 18, 0);
    // k = 65 passes the header checks and fails only when an entry is converted; the conversion
    // prints two lines first.
    cases.push_back({"k above 64", b, "Number doesn't fit into a 64-bit type. 65",
                     "Number of 64 bit values is: 2\nSize of bits is: 65\n"});
  }
  return cases;
}

TEST(DiskProverHeader, FailuresReachBufferLogAndStdout) {
  testkit::TempDir dir;
  for (const FailureCase& c : FailureCases()) {
    SCOPED_TRACE(c.name);
    // The same path is rewritten for every case.
    const std::string path = dir.Write("bad.plot", c.bytes);
    const Opened r = Open(path);
    EXPECT_EQ(r.prover, nullptr);
    EXPECT_EQ(r.buffer, c.message);
    ASSERT_EQ(r.logged.size(), 1u);
    EXPECT_EQ(r.logged[0], c.message);
    EXPECT_EQ(r.stdoutText, c.extraStdout + "DiskProver exception : " + c.message + "\n");
  }
}

TEST(DiskProverHeader, MissingFile) {
  testkit::TempDir dir;
  const std::string path = dir.File("absent.plot");
  const Opened r = Open(path);
  EXPECT_EQ(r.prover, nullptr);
  // A missing file fails IsOpen without being reported as not regular.
  EXPECT_EQ(r.buffer, "Invalid file " + path);
  EXPECT_EQ(r.logged, std::vector<std::string>{"Invalid file " + path});
  EXPECT_EQ(r.stdoutText, "DiskProver exception : Invalid file " + path + "\n");
}

// Anything but a regular file is refused at once: a FIFO would hold the open
// (or a read) for ever.
TEST(DiskProverHeader, NotARegularFile) {
  testkit::TempDir dir;
  const std::string fifo = dir.File("fifo.plot");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string directory = dir.File("dir.plot");
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  for (const std::string& path : {fifo, directory, std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    const Opened r = Open(path);
    EXPECT_EQ(r.prover, nullptr);
    EXPECT_EQ(r.buffer, "Invalid file " + path + ": not a regular file");
  }
}

TEST(DiskProverHeader, C2TableLongerThanKAllowsIsRefusedBeforeItIsRead) {
  struct Case {
    uint8_t k;
    uint64_t max;
  } bounds[] = {{0, 3}, {18, 3}, {25, 3}, {26, 4}, {32, 88}, {36, 1377}, {40, 21993}, {61, 46116860187}, {62, UINT64_MAX}};
  // Pinned bounds: 3 up to k = 25, unbounded at 62.
  for (const Case& c : bounds) EXPECT_EQ(MaxC2Entries(c.k), c.max) << int{c.k};

  // A 4 KiB file whose C2 pointers lie 128 MiB apart.
  testkit::TempDir dir;
  Header h;
  Bytes b = Build(h);
  const size_t slot10 = b.size() - 3 * 4 - 8;
  const size_t c2 = b.size() - 12;
  Bytes p;
  // Moving the end by 128 MiB claims 134217728 / 4 = 33554432 entries, far over 88, so a 4096-byte
  // file is refused before any entry is read.
  PutBE(p, c2 + (uint64_t{128} << 20), 8);
  std::copy(p.begin(), p.end(), b.begin() + static_cast<long>(slot10));
  b.resize(4096, 0);
  const std::string path = dir.Write("crafted.plot", b);
  const Opened r = Open(path);
  EXPECT_EQ(r.prover, nullptr);
  EXPECT_EQ(r.buffer, "Invalid C2 table size 33554432 for k 32 (at most 88) in " + path);

  // The largest table the bound allows still opens.
  PutBE(p = {}, c2 + 4 * 88, 8);
  std::copy(p.begin(), p.end(), b.begin() + static_cast<long>(slot10));
  EXPECT_NE(Open(dir.Write("largest.plot", b)).prover, nullptr);
}

// A hole reads back as zeros, which pass as a table that never decreases: a
// sparse file claiming a large k must not cost memory by the table it claims.
TEST(DiskProverHeader, C2TableTheFileDoesNotStoreIsRefusedAtOnce) {
  testkit::TempDir dir;
  // A header whose C2 table holds `entries` entries, written out or left a hole.
  auto write = [&](const std::string& name, uint8_t k, uint64_t entries, bool stored) {
    Header h;
    h.k = k;
    h.c2 = {};
    Bytes b = Build(h);
    const uint64_t entrySize = (k + 7) / 8;
    const size_t slot10 = b.size() - 8;
    Bytes p;
    PutBE(p, b.size() + entries * entrySize, 8);
    std::copy(p.begin(), p.end(), b.begin() + static_cast<long>(slot10));
    if (stored) {
      // Values 0, 1, 2, … never decrease, so every entry but the last loads.
      for (uint64_t i = 0; i < entries; ++i) PutBE(b, i << (8 * entrySize - k), static_cast<int>(entrySize));
    }
    const std::string path = dir.Write(name, b);
    if (!stored) {
      // Extending with truncate leaves the table as a hole that takes no blocks.
      EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(b.size() + entries * entrySize)), 0);
    }
    return path;
  };

  struct Case {
    const char* name;
    uint8_t k;
    uint64_t entries;
  } sparse[] = {
      {"k50.plot", 50, MaxC2Entries(50)},  // about 157 MB of hole
      {"k56.plot", 56, MaxC2Entries(56)},  // about 10 GB of hole
      {"k44.plot", 44, 200'000},           // 1.2 MB, just over the floor
  };
  for (const Case& c : sparse) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.name, c.k, c.entries, false);
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const Opened r = Open(path);
    EXPECT_EQ(r.prover, nullptr);
    // The claimed size is entries times entry bytes; the stored size is st_blocks × 512.
    EXPECT_EQ(r.buffer, "Invalid C2 table of " + std::to_string(c.entries * ((c.k + 7) / 8)) + " bytes in " + path +
                            ": the file stores only " + std::to_string(uint64_t(st.st_blocks) * 512) + " bytes");
  }

  // The same table written out opens, with every entry but the last.
  DiskProver stored(write("written.plot", 44, 200'000, true));
  // 200000 entries of 6 bytes make 1200000 bytes, above 1 MiB, yet the table is written out, so it
  // opens.
  ASSERT_EQ(stored.GetC2Entries().size(), 199'999u);
  EXPECT_EQ(stored.GetC2Entries().back(), 199'998u);
  // Under the 1 MiB floor a hole is kept: file systems that report no blocks still open.
  EXPECT_NE(Open(write("small.plot", 40, MaxC2Entries(40), false)).prover, nullptr);
}

TEST(DiskProverHeader, Version1WithMemo) {
  testkit::TempDir dir;
  Header h;
  h.version = 1;
  const Bytes bytes = Build(h);
  // 19 + 32 + 1 puts the format length at 52 and the format at 54, so the memo length sits at 58.
  ASSERT_EQ(bytes[58], 0);  // memo length at 58, memo at 60, pointers at 172
  ASSERT_EQ(bytes[59], 112);
  ASSERT_EQ(bytes[60], 0x5a);
  ASSERT_EQ(bytes[172 + 6], 0x10);  // slot 1 = 0x1000
  DiskProver p(dir.Write("v1.plot", bytes));
  EXPECT_EQ(p.GetVersion(), 1);
  EXPECT_EQ(p.GetSize(), 32);
  EXPECT_EQ(p.GetId(), PlotId());
  EXPECT_EQ(p.GetMemo(), h.memo);
  EXPECT_EQ(p.GetCompressionLevel(), 0);
  // Index 0 is 0; slots 1 to 10 follow.
  ASSERT_EQ(p.GetTablePointers().size(), 11u);
  EXPECT_EQ(p.GetTablePointers()[0], 0u);
  EXPECT_EQ(p.GetTablePointers()[1], 4096u);
  EXPECT_EQ(p.GetTablePointers()[8], 8u * 4096u);
  EXPECT_EQ(p.GetC2Entries(), (std::vector<uint64_t>{5, 9}));  // the last entry is never read
}

TEST(DiskProverHeader, Version2FlagsAndLevel) {
  testkit::TempDir dir;
  struct Case {
    uint32_t flags;
    uint8_t expectedLevel;
  };
  // Only bit 0 of the flags adds a level; bit 1 changes nothing here.
  for (const Case& c : {Case{0, 0}, Case{1, 7}, Case{2, 0}, Case{3, 7}}) {
    SCOPED_TRACE(c.flags);
    Header h;
    // A memo that ends past the header's first 4096-byte read, then the flags and pointers.
    h.memo = Bytes(c.flags == 3 ? 4100 : 128, 0x33);
    h.flags = c.flags;
    h.level = 7;
    DiskProver p(dir.Write("v2.plot", Build(h)));
    EXPECT_EQ(p.GetVersion(), 2);
    EXPECT_EQ(p.GetCompressionLevel(), c.expectedLevel);
    EXPECT_EQ(p.GetMemo(), h.memo);
    EXPECT_EQ(p.GetTablePointers()[7], 7u * 4096u);
    EXPECT_EQ(p.GetC2Entries(), (std::vector<uint64_t>{5, 9}));
  }
}

TEST(DiskProverHeader, C2Load) {
  testkit::TempDir dir;
  struct Case {
    const char* name;
    uint8_t k;
    std::vector<uint64_t> table;
    std::vector<uint64_t> loaded;
  };
  // A decrease and everything after it is dropped, equal values are kept, and the last entry is
  // never loaded.
  const Case cases[] = {
      {"stops at the first decrease", 32, {5, 9, 9, 3, 12}, {5, 9, 9}},
      {"ten entries, nine read", 32, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"k = 9 uses the first 9 bits", 9, {343, 400}, {343}},
      {"k = 64", 64, {~0ull - 1, ~0ull}, {~0ull - 1}},
      {"two entries", 18, {0, 0}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Header h;
    h.k = c.k;
    h.c2 = c.table;
    DiskProver p(dir.Write("c2.plot", Build(h)));
    EXPECT_EQ(p.GetC2Entries(), c.loaded);
  }
}

TEST(DiskProverHeader, EntryBitsBeyondKAreIgnored) {
  testkit::TempDir dir;
  Header h;
  h.k = 9;
  h.c2 = {0, 0, 0};
  Bytes b = Build(h);
  // The three 2-byte entries are the last 6 bytes; 0xABCD >> 7 = 343, and the low 7 bits are
  // dropped.
  const size_t first = b.size() - 6;
  b[first] = 0xAB;  // AB CD: the first 9 bits are 343
  b[first + 1] = 0xCD;
  DiskProver p(dir.Write("k9.plot", b));
  // 343, then 0 < 343 stops the load.
  EXPECT_EQ(p.GetC2Entries(), (std::vector<uint64_t>{343}));
}

TEST(DiskProverHeader, FileIsClosedAndHeaderSurvivesDeletion) {
  testkit::TempDir dir;
  Header h;
  const std::string path = dir.Write("gone.plot", Build(h));
  // A null error buffer is accepted.
  const std::unique_ptr<DiskProver> owner(CreateDiskProver(path.c_str(), nullptr));
  DiskProver* p = owner.get();
  ASSERT_NE(p, nullptr);
  // The getters below still work once the file is gone, since the prover keeps no open file.
  ASSERT_EQ(std::remove(path.c_str()), 0);
  uint8_t id[32];
  GetId(p, id);
  EXPECT_EQ(Bytes(id, id + 32), PlotId());
  EXPECT_EQ(GetSize(p), 32);
  EXPECT_EQ(GetMemoSize(p), 112u);
  EXPECT_STREQ(GetPlotFileName(p), path.c_str());
  EXPECT_EQ(p->GetC2Entries(), (std::vector<uint64_t>{5, 9}));
}

}  // namespace
}  // namespace kestrane::prover
