// The per-user Run value and the single-instance check.
#include "desktop_win.h"

#include "core/single_instance.h"
#include "core/startup.h"

#include <shobjidl.h>

namespace pellix::host::win {

std::wstring BuildStartupCommand() { return buildStartupCommand(desktopState().executablePath); }

bool IsStartupEnabled() {
  wchar_t buffer[1024];  // 2,048 bytes
  DWORD size = sizeof(buffer);
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
    return false;
  std::wstring stored(buffer, wcsnlen(buffer, size / sizeof(wchar_t)));
  return startupCommandMatches(stored, BuildStartupCommand());
}

bool SetStartupEnabled(bool on) {
  if (on) {
    std::wstring command = BuildStartupCommand();
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
      return false;
    LONG rc = RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                             static_cast<DWORD>(command.size() * 2 + 2));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
  }
  LONG rc = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue);
  // An absent value is already off.
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

BOOL CALLBACK FindRunningInstance(HWND hwnd, LPARAM lparam) {
  if (GetPropW(hwnd, kTrayWindowProperty) != nullptr) {
    *reinterpret_cast<HWND*>(lparam) = hwnd;
    return FALSE;
  }
  return TRUE;
}

bool EnsureSingleInstance(const std::vector<std::string>& arguments) {
  DesktopState& s = desktopState();
  s.startedHidden = isBackgroundStart(arguments);

  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\Pellix.Desktop.SingleInstance");
  if (!mutex || GetLastError() != ERROR_ALREADY_EXISTS) {
    SetCurrentProcessExplicitAppUserModelID(kAppId);
    // The handle stays open for the life of the process.
    return true;
  }

  auto found = findRunningInstance(
      []() -> HWND {
        HWND window = nullptr;
        EnumWindows(FindRunningInstance, reinterpret_cast<LPARAM>(&window));
        return window;
      },
      [](int ms) { Sleep(static_cast<DWORD>(ms)); });
  if (found && !s.startedHidden) {
    DWORD pid = 0;
    GetWindowThreadProcessId(found, &pid);
    AllowSetForegroundWindow(pid);
    PostMessageW(found, ShowInstanceMessage, 0, 0);
  }
  CloseHandle(mutex);
  return false;
}

}  // namespace pellix::host::win
