/*
 * Provides an in-process engine for the host tests, with a bare window as the view. Calls from the
 * host are passed through the codec and recorded until takeHostCalls collects them; calls towards
 * the host go through appCall, which finds the registered handler, encodes and decodes the call,
 * and waits for the reply. The newest view's messenger, the pending frame callback and the
 * recorded calls are shared file-level state without locking. Frames and late replies depend on
 * the thread's message loop, which pump and appCall run.
 */
#include "stub_engine.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace pellix::host::win {
namespace {

using engine::Bytes;
using engine::Reply;

std::vector<std::pair<std::string, engine::Value>> hostCalls;

// The reply slot of one call from the app end; the reply is kept encoded.
struct StubResult final : engine::MethodResult {
  // Shared so that appCall can keep reading the slot after it has given the result object away,
  // and so that an answer arriving after the timeout still has somewhere to go.
  std::shared_ptr<std::optional<Bytes>> slot = std::make_shared<std::optional<Bytes>>();
  void set(Bytes b) {
    // The first answer stands; later ones are dropped.
    if (!slot->has_value()) *slot = std::move(b);
  }
  void success(engine::Value v) override { set(engine::encodeSuccess(v)); }
  void error(std::string c, std::string m, engine::Value d) override { set(engine::encodeError({c, m, d})); }
  void notImplemented() override { set(engine::encodeNotImplemented()); }
  bool answered() const override { return slot->has_value(); }
};

class StubMessenger final : public ChannelMessenger {
 public:
  void setMethodCallHandler(const std::string& channel, Handler handler) override {
    if (handler)
      handlers[channel] = std::move(handler);
    else
      handlers.erase(channel);
  }
  void invokeMethod(const std::string& channel, const std::string& method, engine::Value argument) override {
    std::optional<engine::MethodCall> call = engine::decodeMethodCall(engine::encodeMethodCall({method, argument}));
    // The decoded copy is recorded, so tests compare what came through the codec. The key has the
    // form "dev.pellix/desktop changed".
    hostCalls.emplace_back(channel + " " + call->method, call->arguments);
    // The file is opened for appending and closed for each call, so another process can read it
    // while the host runs.
    if (const char* log = std::getenv("PELLIX_STUB_LOG")) {
      if (FILE* f = std::fopen(log, "a")) {
        std::fprintf(f, "%s %s %s\n", channel.c_str(), call->method.c_str(), engine::describe(call->arguments).c_str());
        std::fclose(f);
      }
    }
  }
  std::map<std::string, Handler> handlers;
};

StubMessenger* current = nullptr;
std::function<void()> nextFrame;

void CALLBACK FrameTimer(HWND, UINT, UINT_PTR id, DWORD) {
  // Windows timers repeat, so it is stopped here to give one frame per request.
  KillTimer(nullptr, id);
  // Moved to a local first, so the callback may request another frame without overwriting itself
  // while it runs.
  if (auto cb = std::move(nextFrame)) cb();
}

class StubView final : public ViewController {
 public:
  StubView(int width, int height) {
    // There is no parent yet and a child window needs one, so it starts as an invisible popup.
    view = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
    current = &messenger_;
  }
  ~StubView() override {
    // From here on appCall answers "not implemented" instead of reaching into a destroyed
    // messenger.
    current = nullptr;
    if (view) DestroyWindow(view);
  }
  bool hasEngine() const override { return true; }
  HWND viewWindow() const override { return view; }
  ChannelMessenger& messenger() override { return messenger_; }
  void setNextFrameCallback(std::function<void()> cb) override {
    nextFrame = std::move(cb);
    // A timer without a window fires through the message loop, so the first frame comes only once
    // messages are pumped, about 30 ms later at the earliest.
    SetTimer(nullptr, 0, 30, FrameTimer);
  }
  std::optional<LRESULT> handleTopLevelWindowProc(HWND, UINT, WPARAM, LPARAM) override { return std::nullopt; }
  void reloadSystemFonts() override {}
  void forceRedraw() override {}
  void attachPlugIn(const char*) override {}

  HWND view = nullptr;

 private:
  StubMessenger messenger_;
};

}  // namespace

std::unique_ptr<ViewController> createViewController(int width, int height, const EngineProject&) {
  return std::make_unique<StubView>(width, height);
}

// Reads the DPI of the whole screen whichever monitor is asked for, and falls back to 96 when no
// usable value is available.
UINT engineDpiForMonitor(HMONITOR) {
  HDC dc = GetDC(nullptr);
  int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  return dpi > 0 ? UINT(dpi) : 96;
}

namespace stub {

void pump(DWORD ms) {
  DWORD end = GetTickCount() + ms;
  MSG msg;
  // The body runs before the time check, so even pump(0) handles the messages already queued.
  do {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(5);
  } while (GetTickCount() < end);
}

Reply appCall(const std::string& channel, const std::string& method, engine::Value argument, DWORD timeoutMs) {
  if (!current) return Reply::notImplementedReply();
  auto it = current->handlers.find(channel);
  if (it == current->handlers.end()) return Reply::notImplementedReply();
  std::optional<engine::MethodCall> call = engine::decodeMethodCall(engine::encodeMethodCall({method, argument}));
  auto result = std::make_shared<StubResult>();
  auto slot = result->slot;
  // Copied out of the map because the call may remove or replace its own registration, for
  // instance when it tears the window down.
  ChannelMessenger::Handler handler = it->second;
  handler(*call, std::move(result));
  DWORD end = GetTickCount() + timeoutMs;
  MSG msg;
  // Messages are handled while waiting because a reply may itself depend on them. With a timeout
  // of 0 the loop is skipped, so only a handler that answers before returning counts.
  while (!slot->has_value() && GetTickCount() < end) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (!slot->has_value()) Sleep(5);
  }
  if (!slot->has_value()) return Reply::notImplementedReply();
  return engine::decodeReply(**slot).value_or(Reply{});
}

// Collecting also clears the list, so the next call returns only what came afterwards.
std::vector<std::pair<std::string, engine::Value>> takeHostCalls() { return std::exchange(hostCalls, {}); }

}  // namespace stub
}  // namespace pellix::host::win
