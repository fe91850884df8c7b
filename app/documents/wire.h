// The reader worker's reply on stdout: one CBOR data item (RFC 8949, definite
// lengths only) and nothing after it.
//
//   success:  [0, strings, blocks, sheets]
//     strings: [text, ...]               every distinct cell text, once
//     blocks:  [block, ...]              in document order, each one of
//                [0, text, heading(bool)]   a paragraph
//                [1, [text, ...]]           a table row
//                [2, bytes]                 a picture
//     sheets:  [[name, columns, cellCount, charCount, rows], ...]
//       rows:  [[number, column, stringIndex, column, stringIndex, ...], ...]
//   failure:  [1, issue]                 issue: the FileIssue's name
//
// Unsigned integers and texts only; a reply that does not match exactly is
// garbled.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <variant>
#include <vector>

#include "core/fault.h"
#include "documents/office.h"

namespace pellix {

struct OfficeWire {
  using Sink = std::function<void(std::span<const uint8_t>)>;

  // Hands the reply to `sink` in parts as it is written, so a large document
  // is never held twice.
  static void write(const Office& office, const Sink& sink);
  static std::vector<uint8_t> encode(const Office& office);
  static std::vector<uint8_t> encode(FileIssue issue);

  // The parsed document or the worker's issue; throws `FileIssue::invalid`
  // for a garbled reply.
  static std::variant<Office, FileIssue> decode(std::span<const uint8_t> reply);
};

}  // namespace pellix
