// Shared by the document fuzz targets: one document of one kind through the
// worker's own entry. A document either parses into something to show or
// fails with a FileIssue; anything else (another exception, a crash, a
// sanitizer report) is a fault.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/fault.h"
#include "documents/office.h"

namespace pellix::fuzz {

inline void parseOffice(const std::uint8_t* data, std::size_t size, FileKind kind) {
  try {
    Office office = Office::parse(std::span<const std::uint8_t>(data, size), kind);
    if (office.blocks.empty() && office.sheets.empty()) std::abort();  // success shows something
    for (const Sheet& sheet : office.sheets)
      if (sheet.cellCount() > Sheet::kMaxCells || sheet.charCount() > Sheet::kMaxChars) std::abort();
  } catch (FileIssue) {
  }
}

}  // namespace pellix::fuzz
