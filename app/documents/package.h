// An Office Open XML package (a ZIP archive of XML parts), opened
// defensively: the whole central directory is checked before anything is
// inflated, every read stops at the entry's declared size and is checked
// against its CRC, and XML parts are parsed under size and count budgets.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

struct zip;

namespace pellix {

struct Office;

class Package {
 public:
  static constexpr size_t kMaxEntries = 4096;
  static constexpr uint64_t kMaxEntrySize = 33'554'432;
  static constexpr uint64_t kMaxTotalSize = 209'715'200;
  static constexpr uint64_t kMaxXmlPart = 10'485'760;
  static constexpr size_t kMaxTags = 350'000;

  // Opens the package; throws `complex`, `encrypted`, `unsupported` or
  // `invalid`. `bytes` must outlive the package.
  explicit Package(std::span<const uint8_t> bytes);
  ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  bool has(const std::string& name) const { return _entries.count(name) != 0; }
  uint64_t size(const std::string& name) const;

  // The inflated bytes of an entry; `invalid` when it is missing, damaged, or
  // does not have its declared size and CRC.
  std::vector<uint8_t> read(const std::string& name);

  // A parsed XML part, taken from the XML budget. The root element is
  // `document_element()`.
  std::unique_ptr<pugi::xml_document> xml(const std::string& name);

  // Relationship id -> part name (no leading slash) of the part `name`.
  std::map<std::string, std::string> rels(const std::string& name);

  // The docx reader: appends headers, body and footers to `office.blocks`.
  void word(Office& office);
  // The xlsx reader: appends the visible worksheets to `office.sheets`.
  void excel(Office& office);

  int64_t xmlBudget = 25'165'824;
  int64_t mediaBudget = 20'971'520;
  int64_t cellBudget = 100'000;

 private:
  struct Entry {
    uint64_t index;
    uint64_t size;
    uint32_t crc;
  };

  zip* _zip = nullptr;
  std::unordered_map<std::string, Entry> _entries;
};

// Resolves a relationship target against the part that holds it; empty when
// the target is to be skipped (a scheme, an authority, a query, or a
// reference that does not parse).
std::string resolveTarget(const std::string& partName, const std::string& target);

// Parses XML text under the part rules: strict UTF-8, no document type or
// entity declarations, at most 350,000 "<".
std::unique_ptr<pugi::xml_document> parseXmlPart(std::string_view text);

}  // namespace pellix
