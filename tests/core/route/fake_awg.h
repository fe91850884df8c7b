// A stand-in for the tunnel library with the same three exports, built by the
// route tests: it answers from a script and counts what it hands out and what
// comes back through PellixFree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {

// The exports, as the real library has them.
char* PellixCall(const char* request);
uint8_t* PellixDownload(const char* request, int32_t* length, int32_t* status, char* mediaType);
void PellixFree(void* buffer);
}

namespace fake_awg {

// The next reply of PellixCall (every call gives it until set again).
void setReply(const std::string& reply);
// The next outcome of PellixDownload: status, the body it returns (none when
// `body` is null), the length and media type it writes (nothing when empty).
void setDownload(int32_t status, const char* body, int32_t length, const std::string& mediaType);

// Called with each request buffer and its length while the call runs.
using RequestHook = void (*)(const char* buffer, std::size_t length);
void setRequestHook(RequestHook hook);

// The text of the last request.
std::string lastRequest();

struct Counts {
  int calls = 0;
  int downloads = 0;
  int returned = 0;     // buffers handed out
  int freed = 0;        // PellixFree calls with a buffer handed out and not yet freed
  int badFrees = 0;     // PellixFree calls with anything else (null excluded)
  int outstanding = 0;  // handed out, not freed
};
Counts counts();
void reset();

}  // namespace fake_awg
