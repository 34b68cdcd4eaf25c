// libFuzzer target: every input is a plot file. It is written to a temporary
// file and opened, a few challenges are looked up and the full proof of every
// match is read. Bad plots must fail cleanly through the flat interface.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "prover/disk_prover.h"
#include "prover/flat.h"

namespace {

// One file per process, rewritten for every input.
const std::string& PlotPath() {
  static const std::string* path = [] {
    const char* base = getenv("TMPDIR");
    std::string dir = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/plot-fuzz-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    auto* p = new std::string(dir + "/input.plot");
    // The folder goes when the process ends normally.
    static const std::string kDir = dir;
    std::atexit([] {
      ::unlink((kDir + "/input.plot").c_str());
      ::rmdir(kDir.c_str());
    });
    return p;
  }();
  return *path;
}

bool WriteInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(PlotPath().c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Stand-in decompression answers, deterministic in the request, so compressed
// plots go past the callbacks into the code that uses their answers.
int32_t AnswerQualities(GRCompressedQualitiesRequest* request) {
  const uint64_t seed = Mix(request->linePoints[0].Lo ^ Mix(request->linePoints[0].Hi));
  request->x1 = seed;
  request->x2 = Mix(seed);
  return (seed & 15) == 0 ? 0 : GRResult_OK;
}

int32_t AnswerProof(GRCompressedProofRequest* request) {
  uint64_t seed = request->compressedProof[0];
  for (uint64_t& x : request->fullProof) {
    seed = Mix(seed);
    x = seed;
  }
  return (seed & 15) == 0 ? 0 : GRResult_OK;
}

void Challenge(uint64_t seed, uint8_t out[32]) {
  for (int i = 0; i < 4; ++i) {
    const uint64_t v = Mix(seed + static_cast<uint64_t>(i));
    for (int b = 0; b < 8; ++b) out[8 * i + b] = static_cast<uint8_t>(v >> (56 - 8 * b));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RegisterQualitiesXPairCallback(AnswerQualities);
  RegisterProofForChallengeCallback(AnswerProof);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!WriteInput(data, size)) return 0;
  char error[1024] = {};
  std::unique_ptr<kestrane::prover::DiskProver> prover(CreateDiskProver(PlotPath().c_str(), error));
  if (!prover) return 0;

  uint8_t id[32] = {};
  GetId(prover.get(), id);
  std::string memo(GetMemoSize(prover.get()), '\0');
  GetMemo(prover.get(), reinterpret_cast<uint8_t*>(memo.data()));
  const uint8_t k = GetSize(prover.get());

  // Challenges that hit: the first C1 entries are f7 values of the plot (the
  // first is table 7's first entry), left-aligned in ceil(k/8) bytes. Then one
  // that does not change with the mutated bytes and one from the input itself.
  uint8_t challenges[5][32];
  const auto& pointers = prover->GetTablePointers();
  const size_t entryBytes = (static_cast<size_t>(k) + 7) / 8;
  for (uint64_t i = 0; i < 3; ++i) {
    Challenge(i * 0x100 + k, challenges[i]);
    if (pointers.size() <= 8 || entryBytes > 32) continue;
    const uint64_t at = pointers[8] + i * entryBytes;
    if (at < pointers[8] || at > size || size - at < entryBytes) continue;
    std::memcpy(challenges[i], data + at, entryBytes);
  }
  Challenge(0x5000 + k, challenges[3]);
  Challenge(size, challenges[4]);
  if (size >= 32) std::memcpy(challenges[4], data + size - 32, 32);

  for (const auto& challenge : challenges) {
    int32_t success = 0;
    Qualities* qualities = GetQualitiesForChallenge(prover.get(), challenge, &success, -1);
    const int32_t count = qualities == nullptr ? 0 : GetQualitiesCount(qualities);
    releaseQualities(qualities);
    // One past the matches too: the index check must hold.
    for (int32_t index = 0; index <= count && index < 4; ++index) {
      uint8_t proof[8 * 256] = {};  // 8·k bytes for any k a header can hold
      const int32_t bits = GetFullProof(prover.get(), challenge, static_cast<uint32_t>(index), proof, -1);
      if (bits > 0 && bits <= 64 * 255) {
        uint8_t quality[32];
        ValidateProof(id, k, challenge, proof, static_cast<uint16_t>(bits / 8), quality);
      }
    }
  }
  return 0;
}
