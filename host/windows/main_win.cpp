// pellix.exe: the entry point. Exit 0 after the message loop and for every
// second instance; 1 when the main window cannot be created.
#include "desktop_win.h"
#include "win32_window.h"
#include "win_text.h"

#include <objbase.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace {

void AttachDebugConsole() {
  if (!AllocConsole()) return;
  FILE* unused = nullptr;
  if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
  if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
  std::ios::sync_with_stdio();
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  using namespace pellix::host::win;
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) AttachDebugConsole();

  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  EngineProject project{L"data\\assets", L"data\\icudtl.dat", L"data\\app.so", {}};
  std::vector<std::string> arguments = CollectArguments();
  if (!EnsureSingleInstance(arguments)) {
    CoUninitialize();
    return 0;
  }
  project.entryArguments = std::move(arguments);

  auto window = std::make_unique<HostWindow>(project);
  if (!window->OpenWindow(L"Pellix", POINT{10, 10}, SIZE{1280, 720})) return 1;
  window->SetQuitWhenClosed(true);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  CoUninitialize();
  window.reset();
  return 0;
}
