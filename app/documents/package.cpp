/*
 * Indexes a ZIP archive by entry name and hands out its parts as raw bytes, parsed XML or
 * relationship maps. The constructor fills `_entries` from the directory and keeps one open
 * archive in `_zip`; later lookups go through that index, so names must match exactly, case
 * included. `xml` builds on `size`, `read` and `parseXmlPart`, and `rels` on `xml` and
 * `resolveTarget`, so reading a relationship part also lowers the shared `xmlBudget`. Damaged or
 * oversized input ends in a `FileIssue`, while an unusable relationship target is skipped.
 */
#include "documents/package.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "core/fault.h"
#include "documents/text.h"
#include "documents/xml.h"

namespace pellix {

namespace {

struct ZipCloser {
  void operator()(zip_t* z) const {
    if (z) zip_discard(z);
  }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

// The 0 passed to `zip_source_buffer_create` leaves ownership of the buffer with the caller, so
// `bytes` must stay alive as long as the returned handle.
ZipHandle openZip(std::span<const uint8_t> bytes, int flags) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!src) {
    zip_error_fini(&error);
    throw FileIssue::invalid;
  }
  zip_t* z = zip_open_from_source(src, flags | ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!z) {
    // A successful open takes over the source; after a failed one it is still ours to free.
    zip_source_free(src);
    throw FileIssue::invalid;
  }
  return ZipHandle(z);
}

// Compares whole segments between slashes: "a/../b" matches, "a..b/c" does not.
bool hasDotDotSegment(std::string_view name) {
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    std::string_view seg = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

Package::Package(std::span<const uint8_t> bytes) {
  // The directory is checked entry by entry, in order, before the archive is
  // opened for reading; the first failing check decides the issue.
  ZipHandle listing = openZip(bytes, 0);
  zip_int64_t count = zip_get_num_entries(listing.get(), 0);
  if (count < 0) throw FileIssue::invalid;
  // Checked before the loop, so the entry count bounds the work and the size of `_entries`.
  if (static_cast<uint64_t>(count) > kMaxEntries) throw FileIssue::complex;

  uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(listing.get(), i, 0, &st) != 0) throw FileIssue::invalid;
    // libzip marks in `valid` which fields it filled in; the checks below may use these four only
    // when their bits are set.
    const unsigned need = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
    if ((st.valid & need) != need) throw FileIssue::invalid;
    if (st.size > kMaxEntrySize) throw FileIssue::complex;
    // The sum cannot wrap: at most 4096 entries are added, each already held to `kMaxEntrySize`.
    total += st.size;
    if (total > kMaxTotalSize) throw FileIssue::complex;
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) throw FileIssue::encrypted;
    if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) throw FileIssue::unsupported;
    std::string name = st.name;
    // A repeated name would make a lookup ambiguous, so the whole package is refused instead of
    // picking one entry.
    if (_entries.count(name)) throw FileIssue::invalid;
    if (hasDotDotSegment(name)) throw FileIssue::invalid;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(listing.get(), i, 0, &opsys, &attributes) != 0) throw FileIssue::invalid;
    // The upper 16 bits hold the Unix file mode; type 0xA000 is a symbolic link, whose content
    // would be a path and not a part.
    if (((attributes >> 16) & 0xF000) == 0xA000) throw FileIssue::invalid;
    _entries.emplace(std::move(name), Entry{static_cast<uint64_t>(i), st.size, st.crc});
  }
  listing.reset();

  // Now the archive as a whole, with local headers checked against the
  // directory.
  ZipHandle reading = openZip(bytes, ZIP_CHECKCONS);
  // The stored indexes come from the first opening, so the second must list the same number of
  // entries.
  if (zip_get_num_entries(reading.get(), 0) != count) throw FileIssue::invalid;
  if (!has("[Content_Types].xml")) throw FileIssue::invalid;
  // Released only after the last check: when a constructor throws, the destructor does not run,
  // and until here the handle closes the archive itself.
  _zip = reading.release();
}

Package::~Package() {
  if (_zip) zip_discard(_zip);
}

uint64_t Package::size(const std::string& name) const {
  auto it = _entries.find(name);
  if (it == _entries.end()) throw FileIssue::invalid;
  return it->second.size;
}

// Sizes the result from the directory entry, fills it in as many reads as libzip needs, then
// checks the CRC over the finished buffer. The entry handle is closed before any failure found
// while reading is thrown.
std::vector<uint8_t> Package::read(const std::string& name) {
  auto it = _entries.find(name);
  if (it == _entries.end()) throw FileIssue::invalid;
  const Entry& e = it->second;
  zip_file_t* f = zip_fopen_index(_zip, e.index, 0);
  if (!f) throw FileIssue::invalid;
  std::vector<uint8_t> out(e.size);
  uint64_t got = 0;
  bool ok = true;
  // Inflate no further than the declared size, then ask for one byte more:
  // an entry that holds more than it declares is damaged.
  while (got < e.size) {
    zip_int64_t n = zip_fread(f, out.data() + got, e.size - got);
    // Zero here means the data ended early and a negative value means a read error; both make the
    // entry damaged.
    if (n <= 0) {
      ok = false;
      break;
    }
    got += static_cast<uint64_t>(n);
  }
  if (ok) {
    uint8_t extra;
    // Only 0, a proper end of data, passes; 1 means surplus data and -1 an error that shows up at
    // the end.
    if (zip_fread(f, &extra, 1) != 0) ok = false;
  }
  zip_fclose(f);
  if (!ok) throw FileIssue::invalid;
  uLong crc = crc32(0L, Z_NULL, 0);
  for (uint64_t off = 0; off < e.size;) {
    // zlib takes the length as a `uInt`, so the 64-bit size is fed in pieces of at most 1 GiB.
    uInt chunk = static_cast<uInt>(std::min<uint64_t>(e.size - off, 1u << 30));
    crc = crc32(crc, out.data() + off, chunk);
    off += chunk;
  }
  if (static_cast<uint32_t>(crc) != e.crc) throw FileIssue::invalid;
  return out;
}

std::unique_ptr<pugi::xml_document> parseXmlPart(std::string_view text) {
  if (!isUtf8(text)) throw FileIssue::invalid;
  if (text.find("<!DOCTYPE") != std::string_view::npos || text.find("<!ENTITY") != std::string_view::npos) {
    throw FileIssue::invalid;
  }
  // Counted before parsing to bound the node tree. Closing tags count too: "<a></a>" adds two.
  if (static_cast<size_t>(std::count(text.begin(), text.end(), '<')) > Package::kMaxTags) throw FileIssue::complex;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  auto doc = std::make_unique<pugi::xml_document>();
  // `parse_ws_pcdata` keeps text nodes made only of white space, which the default drops.
  // `load_buffer` works on its own copy, so the caller's text may go away afterwards.
  pugi::xml_parse_result r =
      doc->load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!r || !doc->document_element()) throw FileIssue::invalid;
  return doc;
}

std::unique_ptr<pugi::xml_document> Package::xml(const std::string& name) {
  uint64_t sz = size(name);
  // The budget is charged by declared size before anything is inflated, and is not given back on
  // failure. Reading the same part twice charges it twice.
  xmlBudget -= static_cast<int64_t>(sz);
  if (sz > kMaxXmlPart || xmlBudget < 0) throw FileIssue::complex;
  std::vector<uint8_t> bytes = read(name);
  return parseXmlPart(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool percentDecode(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // An escape needs two characters after the sign: "%41" gives "A", while "%4" at the end fails.
    if (i + 2 >= s.size()) return false;
    int hi = hexValue(s[i + 1]);
    int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

bool hasScheme(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  // A colon after the first "/", "?" or "#" belongs to the path, query or fragment: "a/b:c" has no
  // scheme, "http:x" has one.
  size_t stop = s.find_first_of("/?#");
  if (stop != std::string_view::npos && stop < colon) return false;
  if (!std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    char c = s[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

// For part "word/document.xml", target "media/a.png" gives "word/media/a.png" and "../b.xml" gives
// "b.xml". An empty target, or one with only a fragment, gives the part itself.
std::string resolveTarget(const std::string& partName, const std::string& target) {
  std::string_view t = target;
  if (size_t hash = t.find('#'); hash != std::string_view::npos) t = t.substr(0, hash);
  if (hasScheme(t) || t.substr(0, 2) == "//" || t.find('?') != std::string_view::npos) return {};
  // A colon in the first segment of a relative reference makes it unparsable.
  if (t.substr(0, t.find('/')).find(':') != std::string_view::npos) return {};
  for (char c : t) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\\') return {};
  }

  // Merge with the base path "/" + partName (RFC 3986 section 5.2).
  std::string path;
  if (t.empty()) {
    path = "/" + partName;
  } else if (t[0] == '/') {
    path = std::string(t);
  } else {
    std::string base = "/" + partName;
    path = base.substr(0, base.rfind('/') + 1) + std::string(t);
  }

  // Remove dot segments.
  std::vector<std::string> segments;
  size_t start = 1;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string seg = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    bool last = slash == std::string::npos;
    if (seg == "..") {
      // At the root there is nothing to remove, so surplus ".." segments are dropped.
      if (!segments.empty()) segments.pop_back();
      // A final dot segment names a directory; the empty segment keeps its trailing slash, so
      // "/a/b/.." becomes "a/".
      if (last) segments.emplace_back();
    } else if (seg == ".") {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(std::move(seg));
    }
    if (last) break;
    start = slash + 1;
  }

  std::string out, decoded;
  for (size_t i = 0; i < segments.size(); ++i) {
    // Decoding comes after splitting and dot removal, so an escaped slash or dot becomes part of
    // the name and no longer shapes the path.
    if (!percentDecode(segments[i], decoded)) return {};
    if (i) out += '/';
    out += decoded;
  }
  return out;
}

std::map<std::string, std::string> Package::rels(const std::string& name) {
  size_t slash = name.rfind('/');
  std::string dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  // The relationships of "word/document.xml" are in "word/_rels/document.xml.rels". A part without
  // that entry has none, which is no error.
  std::string relName = dir + "_rels/" + last + ".rels";
  std::map<std::string, std::string> out;
  if (!has(relName)) return out;
  auto doc = xml(relName);
  for (pugi::xml_node rel : xml::childrenOf(doc->document_element(), "Relationship")) {
    const char* mode = xml::attr(rel, "TargetMode");
    if (mode && std::string_view(mode) == "External") continue;
    const char* target = xml::attr(rel, "Target");
    std::string resolved = resolveTarget(name, target ? target : "");
    if (resolved.empty()) continue;
    const char* id = xml::attr(rel, "Id");
    // Only a relationship with a usable target needs an id, since skipped ones never get here.
    if (!id) throw FileIssue::invalid;
    // When an id is repeated, the last usable target wins.
    out[id] = std::move(resolved);
  }
  return out;
}

}  // namespace pellix
