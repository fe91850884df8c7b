// The Windows desktop integration: tray icon, close to tray, the single
// instance, the Run value, toasts with their COM activator, the balloon
// fallback and the Start-menu shortcut. All on the UI thread except the
// activator, which touches only the activation pair under its lock.
#pragma once

#include "core/desktop.h"
#include "engine_view.h"

#include <windows.h>
#include <shellapi.h>
#include <unknwn.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pellix::host::win {

inline constexpr UINT TrayCallbackMessage = WM_APP + 51;
inline constexpr UINT ShowInstanceMessage = WM_APP + 52;
inline constexpr UINT ActivationMessage = WM_APP + 53;
inline constexpr wchar_t kTrayWindowProperty[] = L"Pellix.Desktop.TrayWindow";
inline constexpr wchar_t kAppId[] = L"Pellix.Desktop";
inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kRunValue[] = L"Pellix";
inline constexpr int kIconResource = 101;
// {19D2CAD2-0219-40F9-A284-3682D2EBC307}
inline constexpr GUID kActivatorClsid = {0x19d2cad2, 0x0219, 0x40f9, {0xa2, 0x84, 0x36, 0x82, 0xd2, 0xeb, 0xc3, 0x07}};

// Module state shared by the desktop, tray and start-up code.
struct DesktopState {
  ChannelMessenger* messenger = nullptr;  // the desktop channel exists while set
  std::unique_ptr<Desktop> desktop;
  DWORD activatorCookie = 0;
  bool trayPresent = false;
  NOTIFYICONDATAW trayIconData{};
  std::wstring executablePath;
  bool startedHidden = false;
  UINT taskbarCreatedMessage = 0;
  HWND mainWindow = nullptr;

  std::mutex activationLock;
  HWND activationWindow = nullptr;   // guarded by activationLock
  std::string pendingActivationTag;  // guarded by activationLock
};

DesktopState& desktopState();

// Part of the entry point: true for the first instance.
bool EnsureSingleInstance(const std::vector<std::string>& arguments);
BOOL CALLBACK FindRunningInstance(HWND hwnd, LPARAM lparam);

void Install(HWND window, ChannelMessenger& messenger);
void ShutdownDesktop();
bool HandleDesktopMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
bool AddTrayIcon();
// Puts the icon back after a shell restart or a close that found it missing;
// an icon that is still there is modified, not added twice.
bool ReAddTrayIcon();
// The tray menu as it opens now (the caller destroys it).
HMENU BuildTrayMenu();
void ShowMainWindow(HWND hwnd);
bool ShouldStayHidden();
// Carries out a tray menu command (1 open, 2 start with Windows, 3 quit).
void RunTrayCommand(HWND hwnd, UINT command);

std::wstring BuildStartupCommand();
bool IsStartupEnabled();
bool SetStartupEnabled(bool on);

bool ShowNotification(const std::string& tag);
void DismissNotification(const std::string& tag);
bool NotificationsBlocked();
void OpenFromNotification(const std::string& tag);
void NotifyDesktopChanged();
void FixStartMenuShortcut();

// The toast route (WinRT); see toast_win.cpp.
DesktopPlatform::Toast ShowToast(const std::string& tag);
void RemoveToasts(const std::string& tag);
bool ToastsBlocked(bool* failed);

// The class object for toast clicks; see activator_win.cpp.
IClassFactory* CreateActivatorFactory();

void OpenNotificationSettings();

}  // namespace pellix::host::win
