// The kind of an attachment by its extension, and the signature check that
// runs on downloaded bytes before anything decodes them. Qt-free: the
// document readers check embedded pictures with it too.
#pragma once

#include "core/fault.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace pellix {

enum class FileKind { photo, pdf, docx, xlsx, doc, xls, other };

constexpr std::string_view fileKindName(FileKind kind) {
  constexpr std::array<std::string_view, 7> names = {"photo", "pdf", "docx", "xlsx", "doc", "xls", "other"};
  return names[static_cast<size_t>(kind)];
}

// "FileKind.photo": for logs and test output.
inline std::string toString(FileKind kind) { return "FileKind." + std::string(fileKindName(kind)); }

namespace detail {

inline std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

inline std::string_view trimAscii(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

inline bool startsWith(std::string_view bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

inline constexpr std::string_view kCompoundFile{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};
inline constexpr std::string_view kZip{"PK\x03\x04", 4};

}  // namespace detail

// The kind of an extension, compared in lower case; no extension is `other`.
inline FileKind fileKindOf(std::string_view extension) {
  const std::string ext = detail::asciiLower(extension);
  if (ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "webp" || ext == "gif") return FileKind::photo;
  if (ext == "pdf") return FileKind::pdf;
  if (ext == "docx") return FileKind::docx;
  if (ext == "xlsx") return FileKind::xlsx;
  if (ext == "doc") return FileKind::doc;
  if (ext == "xls") return FileKind::xls;
  return FileKind::other;
}

// Returns when `bytes` may be what `extension` says, given the media type the
// server reported (parameters allowed). Throws FileIssue::encrypted for an
// OOXML extension whose bytes are a compound file (a password-protected
// document), FileIssue::invalid for everything else that does not pass.
inline void checkBytes(std::string_view bytes, std::string_view mime, std::string_view extension) {
  using namespace detail;
  const size_t semicolon = mime.find(';');
  const std::string type = asciiLower(trimAscii(mime.substr(0, semicolon)));
  const bool generic = type.empty() || type == "application/octet-stream" || type == "binary/octet-stream" ||
                       type == "application/force-download";
  const std::string ext = asciiLower(extension);
  auto accepts = [&](std::initializer_list<std::string_view> types) {
    if (generic) return true;
    for (std::string_view t : types) {
      if (type == t) return true;
    }
    return false;
  };

  bool pass = false;
  if (ext == "png") {
    pass = accepts({"image/png"}) && startsWith(bytes, std::string_view("\x89PNG\r\n\x1A\n", 8));
  } else if (ext == "jpg" || ext == "jpeg") {
    pass = accepts({"image/jpeg", "image/jpg"}) && startsWith(bytes, "\xFF\xD8\xFF");
  } else if (ext == "gif") {
    pass = accepts({"image/gif"}) && (startsWith(bytes, "GIF89a") || startsWith(bytes, "GIF87a"));
  } else if (ext == "webp") {
    pass = accepts({"image/webp"}) && startsWith(bytes, "RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP";
  } else if (ext == "pdf") {
    pass = accepts({"application/pdf"}) && startsWith(bytes, "%PDF-");
  } else if (ext == "doc") {
    pass = accepts({"application/msword"}) && startsWith(bytes, kCompoundFile);
  } else if (ext == "xls") {
    pass = accepts({"application/vnd.ms-excel"}) && startsWith(bytes, kCompoundFile);
  } else if (ext == "docx") {
    pass = accepts({"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "application/zip"}) &&
           startsWith(bytes, kZip);
  } else if (ext == "xlsx") {
    pass = accepts({"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "application/zip"}) &&
           startsWith(bytes, kZip);
  }
  if (pass) return;
  if ((ext == "docx" || ext == "xlsx") && startsWith(bytes, kCompoundFile)) throw FileIssue::encrypted;
  throw FileIssue::invalid;
}

}  // namespace pellix
