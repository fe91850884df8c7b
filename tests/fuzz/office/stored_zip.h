// A ZIP archive of stored (uncompressed) entries with correct CRCs, so the
// fuzz targets that build packages from parts reach the XML readers rather
// than stopping at the archive's checks.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellix::fuzz {

// Builds the archive in one pass: the local header and data of an entry go to out while its
// central record grows in directory, which is appended once the loop ends. Names and their order
// are kept as given, duplicates too. An empty list still yields an end record with zero counts.
inline std::string storedZip(const std::vector<std::pair<std::string_view, std::string_view>>& parts) {
  std::string out, directory;
  // Low byte first, as ZIP wants: through u32, 0x04034b50 comes out as the bytes 50 4b 03 04.
  auto u16 = [](std::string& s, std::uint32_t v) {
    s += char(v & 0xff);
    s += char((v >> 8) & 0xff);
  };
  auto u32 = [&](std::string& s, std::uint32_t v) {
    u16(s, v & 0xffff);
    u16(s, v >> 16);
  };
  for (const auto& [name, data] : parts) {
    std::uint32_t crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    // Taken before the header is written, because the central record must point at the header's
    // first byte. A first entry with a 1-byte name and 2 bytes of data puts the second at 30 + 1 +
    // 2 = 33.
    std::uint32_t offset = std::uint32_t(out.size());
    u32(out, 0x04034b50);
    u16(out, 20);
    u16(out, 0x0800);  // names in UTF-8
    u16(out, 0);       // stored
    u16(out, 0);
    u16(out, 0x21);
    u32(out, crc);
    u32(out, std::uint32_t(data.size()));
    u32(out, std::uint32_t(data.size()));
    u16(out, std::uint32_t(name.size()));
    u16(out, 0);
    out.append(name);
    out.append(data);

    u32(directory, 0x02014b50);
    u16(directory, 20);
    u16(directory, 20);
    u16(directory, 0x0800);
    u16(directory, 0);
    u16(directory, 0);
    u16(directory, 0x21);
    u32(directory, crc);
    u32(directory, std::uint32_t(data.size()));
    u32(directory, std::uint32_t(data.size()));
    u16(directory, std::uint32_t(name.size()));
    u16(directory, 0);
    u16(directory, 0);
    u16(directory, 0);
    u16(directory, 0);
    u32(directory, 0);
    u32(directory, offset);
    directory.append(name);
  }
  std::uint32_t start = std::uint32_t(out.size());
  out += directory;
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, std::uint32_t(parts.size()));
  u16(out, std::uint32_t(parts.size()));
  u32(out, std::uint32_t(directory.size()));
  u32(out, start);
  u16(out, 0);
  return out;
}

// Splits "name\ncontent" parts separated by kPartBreak.
inline constexpr std::string_view kPartBreak = "\n--part--\n";

// The returned views point into input, so its bytes must outlive them. A piece without a line
// break is dropped and does not count towards the 64: "a\nx\n--part--\nb" gives one part, a with
// content x.
inline std::vector<std::pair<std::string_view, std::string_view>> splitParts(std::string_view input) {
  std::vector<std::pair<std::string_view, std::string_view>> parts;
  while (!input.empty() && parts.size() < 64) {
    std::size_t end = input.find(kPartBreak);
    std::string_view part = input.substr(0, end);
    std::size_t newline = part.find('\n');
    if (newline != std::string_view::npos) parts.emplace_back(part.substr(0, newline), part.substr(newline + 1));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + kPartBreak.size());
  }
  return parts;
}

}  // namespace pellix::fuzz
