/*
 * Plays the tunnel library for tests, with all exports and controls sharing one process-wide State
 * under its mutex. A test scripts the answers first; a call then records the request, runs the
 * hook and returns a malloc'd copy whose address goes into `live`. PellixFree looks the address up
 * there, which tells a proper free from a bad one.
 */
#include "fake_awg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#define FAKE_EXPORT __attribute__((visibility("default")))

namespace {

struct State {
  std::mutex mutex;
  std::string reply = "{}";
  int32_t status = 200;
  std::string body;
  bool hasBody = false;
  int32_t length = 0;
  std::string mediaType;
  fake_awg::RequestHook hook = nullptr;
  std::string last;
  fake_awg::Counts counts;
  std::set<void*> live;
};

State& state() {
  static State s;
  return s;
}

void* handOut(State& s, const void* data, std::size_t size) {
  // An empty body still gets one byte, so the caller has a pointer to free; null is kept for no
  // body.
  void* p = std::malloc(size ? size : 1);
  std::memcpy(p, data, size);
  s.live.insert(p);
  ++s.counts.returned;
  return p;
}

void seen(State& s, const char* request) {
  s.last = request;
  // The hook runs with the mutex held, so it must not call back into this fake.
  if (s.hook) s.hook(request, std::strlen(request));
}

}  // namespace

extern "C" {

FAKE_EXPORT char* PellixCall(const char* request) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  ++s.counts.calls;
  seen(s, request);
  return static_cast<char*>(handOut(s, s.reply.c_str(), s.reply.size() + 1));
}

FAKE_EXPORT uint8_t* PellixDownload(const char* request, int32_t* length, int32_t* status, char* mediaType) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  ++s.counts.downloads;
  seen(s, request);
  *status = s.status;
  if (s.status != 200) return nullptr;
  *length = s.length;
  if (!s.mediaType.empty()) std::strncpy(mediaType, s.mediaType.c_str(), 127);
  if (!s.hasBody) return nullptr;
  return static_cast<uint8_t*>(handOut(s, s.body.data(), s.body.size()));
}

FAKE_EXPORT void PellixFree(void* buffer) {
  if (!buffer) return;
  State& s = state();
  std::lock_guard lock(s.mutex);
  // A second free of the same pointer finds nothing here and is counted without reaching
  // std::free.
  if (s.live.erase(buffer)) {
    ++s.counts.freed;
    std::free(buffer);
  } else {
    ++s.counts.badFrees;
  }
}

}  // extern "C"

namespace fake_awg {

FAKE_EXPORT void setReply(const std::string& reply) {
  std::lock_guard lock(state().mutex);
  state().reply = reply;
}

FAKE_EXPORT void setDownload(int32_t status, const char* body, int32_t length, const std::string& mediaType) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.status = status;
  s.hasBody = body != nullptr;
  // The length, not a terminator, ends the body, so zero bytes survive; -1 stores an empty body
  // but is still reported as -1.
  s.body = body ? std::string(body, std::size_t(std::max(length, 0))) : std::string();
  s.length = length;
  s.mediaType = mediaType;
}

FAKE_EXPORT void setRequestHook(RequestHook hook) {
  std::lock_guard lock(state().mutex);
  state().hook = hook;
}

FAKE_EXPORT std::string lastRequest() {
  std::lock_guard lock(state().mutex);
  return state().last;
}

FAKE_EXPORT Counts counts() {
  std::lock_guard lock(state().mutex);
  Counts c = state().counts;
  c.outstanding = int(state().live.size());
  return c;
}

FAKE_EXPORT void reset() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Buffers still out stay in `live`, so they keep counting as outstanding after a reset.
  s.counts = {};
  s.reply = "{}";
  s.status = 200;
  s.hasBody = false;
}

}  // namespace fake_awg
