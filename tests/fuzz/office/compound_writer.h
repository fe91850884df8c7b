// A compound file (512-byte sectors) holding the given streams under the
// root, each padded to the mini-stream cutoff so it lives in ordinary
// sectors: the doc and xls fuzz targets that build files from streams
// reach the Word 97 and BIFF8 readers through a container that holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellix::fuzz {

// Builds the whole file in memory as header, stream sectors, directory, then allocation table.
// Sector n starts at byte 512 * (n + 1), and fat[n] describes that sector, so entries must be
// pushed to fat in the same order as the parts are joined in the return statement. Otherwise every
// start number would point at the wrong sector. The views in streams must stay valid for the
// duration of the call.
inline std::string compoundFile(std::vector<std::pair<std::string_view, std::string_view>> streams) {
  constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSector = 0xFFFFFFFD, kNone = 0xFFFFFFFF;
  // A directory entry has 64 bytes for its name, which is 32 UTF-16 units, and one of them is the
  // terminator.
  for (auto& [name, data] : streams) name = name.substr(0, 31);
  // Siblings as one right-leaning chain, in the container's name order.
  std::sort(streams.begin(), streams.end(), [](const auto& a, const auto& b) {
    auto upper = [](std::string_view s) {
      std::string r(s);
      for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      return r;
    };
    // A shorter name sorts first whatever its letters. Only names of equal length are compared,
    // ignoring ASCII case.
    if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
    return upper(a.first) < upper(b.first);
  });
  auto put16 = [](std::string& s, std::size_t at, std::uint32_t v) {
    s[at] = char(v & 0xff);
    s[at + 1] = char((v >> 8) & 0xff);
  };
  auto put32 = [&](std::string& s, std::size_t at, std::uint32_t v) {
    put16(s, at, v & 0xffff);
    put16(s, at + 2, v >> 16);
  };

  std::vector<std::uint32_t> fat;
  std::string body;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> placed;  // start, size
  for (const auto& [name, data] : streams) {
    // The header sets a cutoff of 4096 bytes, below which a reader would look in the mini stream,
    // and this file has none. Even an empty stream therefore takes 8 sectors, while 5000 bytes
    // take 10.
    std::size_t size = std::max<std::size_t>(data.size(), 4096);
    std::size_t sectors = (size + 511) / 512;
    std::uint32_t start = std::uint32_t(fat.size());
    // Each sector names the next one and the last holds kEnd. A first stream of 8 sectors gives 1,
    // 2, ... 7, kEnd.
    for (std::size_t i = 0; i < sectors; ++i) fat.push_back(i + 1 == sectors ? kEnd : start + std::uint32_t(i) + 1);
    std::string padded(sectors * 512, '\0');
    std::copy(data.begin(), data.end(), padded.begin());
    body += padded;
    // The recorded size includes the padding up to 4096, but not the zeros that only fill up the
    // last sector.
    placed.emplace_back(start, std::uint32_t(size));
  }
  // The directory: the root, then one entry per stream.
  std::string directory(((streams.size() + 1) * 128 + 511) / 512 * 512, '\0');
  // A link left at zero would point at entry 0, the root, so all three links are set to kNone,
  // also in the unused entries that fill the last directory sector.
  for (std::size_t e = 0; e < directory.size() / 128; ++e) {
    put32(directory, e * 128 + 68, kNone);
    put32(directory, e * 128 + 72, kNone);
    put32(directory, e * 128 + 76, kNone);
  }
  auto entry = [&](std::size_t e, std::string_view name, int type, std::uint32_t start, std::uint32_t size) {
    std::size_t at = e * 128;
    for (std::size_t i = 0; i < name.size(); ++i) put16(directory, at + 2 * i, static_cast<unsigned char>(name[i]));
    // The length is in bytes and counts the terminator: "Root Entry" has 10 characters and gives
    // 22.
    put16(directory, at + 64, std::uint32_t(2 * (name.size() + 1)));
    directory[at + 66] = char(type);
    directory[at + 67] = 1;
    put32(directory, at + 116, start);
    put32(directory, at + 120, size);
  };
  entry(0, "Root Entry", 5, kEnd, 0);
  // The root's child is entry 1, and each entry then links to the next as its right sibling. This
  // matches the sorted order, so a lookup by name can follow it.
  if (!streams.empty()) put32(directory, 76, 1);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    entry(i + 1, streams[i].first, 2, placed[i].first, placed[i].second);
    if (i + 1 < streams.size()) put32(directory, (i + 1) * 128 + 72, std::uint32_t(i + 2));
  }
  std::uint32_t dirStart = std::uint32_t(fat.size());
  std::size_t dirSectors = directory.size() / 512;
  for (std::size_t i = 0; i < dirSectors; ++i)
    fat.push_back(i + 1 == dirSectors ? kEnd : dirStart + std::uint32_t(i) + 1);
  // The allocation table covers itself too.
  std::size_t fatSectors = 1;
  while ((fat.size() + fatSectors + 127) / 128 > fatSectors) ++fatSectors;
  std::uint32_t fatStart = std::uint32_t(fat.size());
  for (std::size_t i = 0; i < fatSectors; ++i) fat.push_back(kFatSector);
  // Entries past the end of the file fill up the last table sector and are marked free.
  fat.resize(fatSectors * 128, kFree);
  std::string table(fatSectors * 512, '\0');
  for (std::size_t i = 0; i < fat.size(); ++i) put32(table, i * 4, fat[i]);

  std::string header(512, '\0');
  const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(signature, signature + 8, header.begin());
  put16(header, 24, 0x3E);
  put16(header, 26, 3);
  put16(header, 28, 0xFFFE);
  // Sector sizes are given as powers of two, so 9 means 512 bytes.
  put16(header, 30, 9);
  put16(header, 32, 6);
  put32(header, 44, std::uint32_t(fatSectors));
  put32(header, 48, dirStart);
  put32(header, 56, 4096);
  put32(header, 60, kEnd);
  put32(header, 68, kEnd);
  // The table's own sector numbers go into the header's 109 slots, which fill bytes 76 to 511.
  // Unused slots are marked free.
  for (std::size_t i = 0; i < 109; ++i) put32(header, 76 + 4 * i, i < fatSectors ? fatStart + std::uint32_t(i) : kFree);
  return header + body + directory + table;
}

}  // namespace pellix::fuzz
