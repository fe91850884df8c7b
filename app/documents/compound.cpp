/*
 * Opens a compound file held in memory and gives out its streams by name. The constructor goes in
 * a fixed order, header, allocation table, directory, and keeps the 128-byte entry of each
 * top-level stream. A later request takes start id and size from that entry, follows the id chain,
 * and groups neighbouring sectors into runs, which are returned as they are or joined into one
 * span. Streams under 4096 bytes go through the mini table and mini stream, themselves read
 * through ordinary chains on first use and then kept.
 */
#include "documents/compound.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "core/fault.h"
#include "documents/little_endian.h"
#include "documents/text.h"

namespace pellix {

namespace {

using le::u16;
using le::u32;

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

}  // namespace

// Index of the run that holds `at`. Runs are sorted and the first starts at 0, so a non-empty list
// gives a valid index; on an empty one the subtraction would wrap. With runs at 0 and 1024, 1023
// gives 0 and 1024 gives 1.
size_t StreamRuns::runAt(uint64_t at) const {
  auto it = std::upper_bound(_runs.begin(), _runs.end(), at, [](uint64_t a, const Run& r) { return a < r.at; });
  return static_cast<size_t>(it - _runs.begin()) - 1;
}

const uint8_t* StreamRuns::find(uint64_t at, uint64_t n) const {
  if (at + n > _size || _runs.empty()) return nullptr;
  const Run& run = _runs[runAt(at)];
  // A range that crosses into the next run gives nullptr although its bytes exist; `copy` serves
  // that case.
  return at + n <= run.at + run.bytes.size() ? run.bytes.data() + (at - run.at) : nullptr;
}

void StreamRuns::copy(uint64_t at, uint64_t n, uint8_t* out) const {
  if (at + n > _size) throw FileIssue::invalid;
  // With nothing to copy the loop starts past the last run, which keeps `runAt` away from an empty
  // list.
  for (size_t i = n == 0 ? _runs.size() : runAt(at); n > 0; ++i) {
    const Run& run = _runs[i];
    // Non-zero in the first run only; after that `at` equals the start of the next run.
    uint64_t from = at - run.at;
    uint64_t take = std::min<uint64_t>(n, run.bytes.size() - from);
    std::memcpy(out, run.bytes.data() + from, take);
    out += take;
    at += take;
    n -= take;
  }
}

bool Compound::listPrefix(std::span<const uint8_t> bytes) {
  return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

Compound::Compound(std::span<const uint8_t> bytes) : _bytes(bytes) {
  // Header.
  if (bytes.size() < 512 || !listPrefix(bytes)) throw FileIssue::invalid;
  uint16_t shift = u16(bytes, 30);
  // Sectors are 512 or 4096 bytes. The mini sector shift must be 6 because `chainRuns` has the 64
  // bytes built in.
  if (u16(bytes, 28) != 0xFFFE || (shift != 9 && shift != 12) || u16(bytes, 32) != 6) throw FileIssue::invalid;
  _size = 1u << shift;
  _sectorCount = bytes.size() / _size;
  // The header takes up one unit before sector 0, and a partial last sector is not counted: 5200
  // bytes in units of 512 give 10, so 9 sectors.
  _sectorCount = _sectorCount == 0 ? 0 : _sectorCount - 1;

  // The allocation table's size is checked before anything is copied.
  uint64_t fatSectors = u32(bytes, 44);
  // An id takes 4 bytes, so 1000 sectors of 512 need about 7 table sectors; with the margin, up to
  // 12 are accepted.
  if (fatSectors > _sectorCount || fatSectors > _sectorCount * 4 / _size + 5) throw FileIssue::complex;
  const uint64_t wanted = fatSectors * _size / 4;
  _fat.reserve(wanted * 4);
  auto need = [&] { return _fat.size() / 4 < wanted; };
  auto appendSector = [&](uint32_t id) {
    std::span<const uint8_t> s = sector(id);
    _fat.insert(_fat.end(), s.begin(), s.end());
  };
  // The header has room for 109 table sector ids, from offset 76 to its end at 512.
  for (int i = 0; i < 109 && need(); ++i) appendSector(u32(bytes, 76 + 4 * i));
  std::unordered_set<uint32_t> seenDifat;
  uint32_t difat = u32(bytes, 68);
  const uint32_t perDifat = _size / 4;
  // Further ids come from linked sectors whose last slot names the next one: 127 ids and a link in
  // 512 bytes. The set ends a list that loops.
  while (need()) {
    if (!seenDifat.insert(difat).second || difat >= _sectorCount) throw FileIssue::invalid;
    std::span<const uint8_t> d = sector(difat);
    for (uint32_t i = 0; i + 1 < perDifat && need(); ++i) appendSector(u32(d, 4 * i));
    difat = u32(d, 4 * (perDifat - 1));
  }

  // Directory and the root's top-level streams.
  std::span<const uint8_t> directory = chain(u32(bytes, 48), _fat, std::nullopt);
  _directory.assign(directory.begin(), directory.end());
  // Entry 0 must be the root, type 5; `miniStream` relies on it being there.
  if (_directory.size() < 128 || _directory[66] != 5) throw FileIssue::invalid;
  std::unordered_set<uint32_t> visited;
  // Offset 76 of the root is the top of its tree of children. That field is not followed for other
  // entries, so streams inside nested storages stay out.
  std::vector<uint32_t> queue{u32(_directory, 76)};
  while (!queue.empty()) {
    uint32_t id = queue.back();
    queue.pop_back();
    if (id == kNoStream) continue;
    if (!visited.insert(id).second || visited.size() > kMaxEntries) throw FileIssue::complex;
    uint64_t at = uint64_t(id) * 128;
    if (at + 128 > _directory.size()) throw FileIssue::invalid;
    std::span<const uint8_t> entry(_directory.data() + at, 128);
    // Right first onto the stack, so the left subtree is walked first.
    queue.push_back(u32(entry, 72));
    queue.push_back(u32(entry, 68));
    if (entry[66] != 2) continue;
    uint16_t length = u16(entry, 64);
    // The length is in bytes and includes the two-byte terminator: 18 means the 8 characters of
    // "Workbook".
    if (length < 2 || length > 64) throw FileIssue::invalid;
    std::string name = toUtf8(utf16le(entry.data(), length / 2 - 1));
    if (name == "EncryptedPackage" || name == "EncryptionInfo") throw FileIssue::encrypted;
    _streams[name] = std::vector<uint8_t>(entry.begin(), entry.end());
  }
}

std::span<const uint8_t> Compound::sector(uint32_t id) const {
  if (id >= _sectorCount) throw FileIssue::invalid;
  // The added 1 steps over the header; widening first keeps the product from overflowing 32 bits.
  return _bytes.subspan((uint64_t(id) + 1) * _size, _size);
}

// With a length, the walk stops once enough units are collected, so the end mark need not be
// reached; without one, it runs to kEndOfChain.
StreamRuns Compound::chainRuns(uint32_t start, std::span<const uint8_t> table, std::optional<uint64_t> length,
                               bool mini) {
  const uint32_t unit = mini ? 64 : _size;
  std::span<const uint8_t> units = mini ? miniStream() : _bytes.subspan(std::min<uint64_t>(_size, _bytes.size()));
  const uint64_t unitCount = mini ? units.size() / 64 : _sectorCount;

  // Walk the ids first: every one in range and none twice.
  std::vector<uint32_t> ids;
  std::vector<bool> seen(unitCount);
  for (uint32_t id = start; id != kEndOfChain;) {
    uint64_t collected = uint64_t(ids.size()) * unit;
    if (length && collected >= *length) break;
    if (collected > kMaxChain || id >= unitCount || seen[id]) throw FileIssue::invalid;
    seen[id] = true;
    ids.push_back(id);
    // A table too short to hold this id makes `u32` throw `invalid`.
    id = u32(table, uint64_t(id) * 4);
  }
  uint64_t collected = uint64_t(ids.size()) * unit;
  if (collected > kMaxChain) throw FileIssue::invalid;
  if (length && (collected < *length || collected - *length >= unit)) throw FileIssue::invalid;

  // Sectors that follow one another make one run.
  StreamRuns runs;
  runs._size = length ? *length : collected;
  for (size_t i = 0; i < ids.size();) {
    size_t j = i + 1;
    while (j < ids.size() && ids[j] == ids[j - 1] + 1) ++j;
    uint64_t at = uint64_t(i) * unit;
    // The last run is cut to the stream's size: ids 5, 6, 9 with length 1300 and 512-byte units
    // give 1024 bytes at 0 and 276 at 1024.
    uint64_t n = std::min<uint64_t>(uint64_t(j - i) * unit, runs._size - at);
    runs._runs.push_back({at, units.subspan(uint64_t(ids[i]) * unit, n)});
    i = j;
  }
  return runs;
}

// One run is returned as a view without copying. Several are copied into a buffer kept in
// `_assembled`, so spans given out earlier stay valid.
std::span<const uint8_t> Compound::joined(const StreamRuns& runs) {
  if (runs._runs.empty()) return {};
  if (runs._runs.size() == 1) return runs._runs[0].bytes;
  std::vector<uint8_t>& out = _assembled.emplace_back(runs._size);
  runs.copy(0, runs._size, out.data());
  return out;
}

std::span<const uint8_t> Compound::chain(uint32_t start, std::span<const uint8_t> table, std::optional<uint64_t> length,
                                         bool mini) {
  return joined(chainRuns(start, table, length, mini));
}

std::span<const uint8_t> Compound::miniFat() {
  if (!_miniFat) _miniFat = chain(u32(_bytes, 60), _fat, std::nullopt);
  return *_miniFat;
}

std::span<const uint8_t> Compound::miniStream() {
  // The root flag forces the ordinary table. Without it, a mini stream under 4096 bytes would be
  // looked up in itself without end.
  if (!_miniStream) _miniStream = read(std::span<const uint8_t>(_directory.data(), 128), true);
  return *_miniStream;
}

StreamRuns Compound::readRuns(std::span<const uint8_t> entry, bool rootStream) {
  uint32_t size = u32(entry, 120);
  // No sector may occur twice in a chain, so a stream cannot be larger than the file.
  if (size > _bytes.size()) throw FileIssue::invalid;
  uint32_t start = u32(entry, 116);
  if (!rootStream && size < 4096) return chainRuns(start, miniFat(), size, true);
  return chainRuns(start, _fat, size, false);
}

std::span<const uint8_t> Compound::read(std::span<const uint8_t> entry, bool rootStream) {
  return joined(readRuns(entry, rootStream));
}

StreamRuns Compound::runs(const std::string& name) {
  auto it = _streams.find(name);
  if (it == _streams.end()) throw FileIssue::unsupported;
  return readRuns(it->second, false);
}

std::span<const uint8_t> Compound::view(const std::string& name) {
  auto it = _streams.find(name);
  if (it == _streams.end()) throw FileIssue::unsupported;
  return read(it->second);
}

std::vector<uint8_t> Compound::stream(const std::string& name) {
  std::span<const uint8_t> bytes = view(name);
  return {bytes.begin(), bytes.end()};
}

}  // namespace pellix
