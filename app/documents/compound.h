// A compound file (the container of doc and xls): sectors, the allocation
// table, the directory's top-level streams, read with strict bounds.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace pellix {

struct Office;

// A stream where it lies in the file: the runs of its sectors that follow
// one another, in chain order. Valid while its Compound lives.
class StreamRuns {
 public:
  uint64_t size() const { return _size; }
  // The `n` bytes from `at` in place when they lie in one run, else nullptr.
  const uint8_t* find(uint64_t at, uint64_t n) const;
  // Copies the `n` bytes from `at` to `out`; `invalid` past the end.
  void copy(uint64_t at, uint64_t n, uint8_t* out) const;

 private:
  friend class Compound;
  struct Run {
    uint64_t at;  // offset in the stream
    std::span<const uint8_t> bytes;
  };
  size_t runAt(uint64_t at) const;

  std::vector<Run> _runs;
  uint64_t _size = 0;
};

class Compound {
 public:
  static constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
  static constexpr uint32_t kNoStream = 0xFFFFFFFF;
  static constexpr size_t kMaxChain = 26'214'400;
  static constexpr size_t kMaxEntries = 4096;

  // Opens the file; throws `invalid`, `complex` or `encrypted`. `bytes` must
  // outlive the object.
  explicit Compound(std::span<const uint8_t> bytes);

  // The first 8 bytes are the compound-file signature.
  static bool listPrefix(std::span<const uint8_t> bytes);

  // The bytes of the stream with exactly this name directly under the root;
  // `unsupported` when there is none. A view into the file when the stream's
  // sectors follow one another, else assembled; valid while this object lives.
  std::span<const uint8_t> view(const std::string& name);
  // The same bytes as a copy of their own.
  std::vector<uint8_t> stream(const std::string& name);
  // The same bytes where they lie, never put together.
  StreamRuns runs(const std::string& name);

  // The Word 97 reader and the BIFF8 reader.
  void word(Office& office);
  void excel(Office& office);

  uint32_t sectorSize() const { return _size; }

 private:
  std::span<const uint8_t> read(std::span<const uint8_t> entry, bool rootStream = false);
  StreamRuns readRuns(std::span<const uint8_t> entry, bool rootStream);
  std::span<const uint8_t> chain(uint32_t start, std::span<const uint8_t> table, std::optional<uint64_t> length,
                                 bool mini = false);
  StreamRuns chainRuns(uint32_t start, std::span<const uint8_t> table, std::optional<uint64_t> length, bool mini);
  std::span<const uint8_t> joined(const StreamRuns& runs);
  std::span<const uint8_t> sector(uint32_t id) const;
  std::span<const uint8_t> miniFat();
  std::span<const uint8_t> miniStream();

  std::span<const uint8_t> _bytes;
  uint32_t _size = 512;
  uint64_t _sectorCount = 0;
  std::vector<uint8_t> _fat;  // 32-bit ids, little-endian, as read
  std::vector<uint8_t> _directory;
  std::unordered_map<std::string, std::vector<uint8_t>> _streams;  // name -> 128-byte entry
  std::optional<std::span<const uint8_t>> _miniFat, _miniStream;
  // Chains whose sectors are scattered, put together once; a deque never
  // moves what it holds.
  std::deque<std::vector<uint8_t>> _assembled;
};

}  // namespace pellix
