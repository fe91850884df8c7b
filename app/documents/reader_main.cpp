// pellix-reader: parses one office document in a process of its own.
//
//   pellix-reader <docx|xlsx|doc|xls>  < document bytes  > reply (see wire.h)
//
// The worker answers exactly once: the document or a FileIssue. Any other
// failure ends the process without a reply, which the app reads as a
// damaged document. It never takes instructions from the document itself.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/file_kind.h"
#include "documents/office.h"
#include "documents/wire.h"
#include "documents/worker_limits.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr uint64_t kMemoryCap = 1ull << 30;

bool writeAll(const std::vector<uint8_t>& reply) {
  size_t done = 0;
  while (done < reply.size()) {
    size_t n = std::fwrite(reply.data() + done, 1, reply.size() - done, stdout);
    if (n == 0) return false;
    done += n;
  }
  return std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  pellix::capWorkerMemory(kMemoryCap);
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc != 2) return 2;
  std::optional<pellix::FileKind> kind;
  for (auto k : {pellix::FileKind::docx, pellix::FileKind::xlsx, pellix::FileKind::doc, pellix::FileKind::xls}) {
    if (pellix::fileKindName(k) == argv[1]) kind = k;
  }
  if (!kind) return 2;

  // One byte beyond the limit is enough to know the file is too large.
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  while (bytes.size() <= pellix::Office::kMaxBytes) {
    size_t n = std::fread(buffer, 1, sizeof buffer, stdin);
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  if (std::ferror(stdin)) return 3;

  std::vector<uint8_t> reply;
  try {
    // Never freed: the process ends right after the reply.
    auto* office = new pellix::Office(pellix::Office::parse(bytes, *kind));
    reply = pellix::OfficeWire::encode(*office);
  } catch (pellix::FileIssue issue) {
    reply = pellix::OfficeWire::encode(issue);
  }
  // Ends without taking the document apart: that is wasted time.
  std::_Exit(writeAll(reply) ? 0 : 3);
}
