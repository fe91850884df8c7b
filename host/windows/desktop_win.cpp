// Install / ShutdownDesktop, the message pre-handler, the tray icon and
// menu, and the platform side of the desktop logic.
#include "desktop_win.h"

#include "core/names.h"
#include "win_text.h"

#include <objbase.h>

namespace pellix::host::win {
namespace {

const std::string desktopChannelName(kDesktopChannel);

// The platform side that host/core's Desktop drives.
class WinPlatform final : public DesktopPlatform {
 public:
  bool trayPresent() override { return desktopState().trayPresent; }
  bool isStartupEnabled() override { return IsStartupEnabled(); }
  bool setStartupEnabled(bool on) override { return SetStartupEnabled(on); }
  bool notificationsBlocked() override { return NotificationsBlocked(); }
  bool toastRouteOpen() override { return desktopState().activatorCookie != 0; }
  Toast showToast(const std::string& tag) override { return ShowToast(tag); }
  bool showBalloon() override {
    DesktopState& s = desktopState();
    // Works on a copy, so the stored data stays fit for adding the icon again. With NIF_INFO alone
    // the shell changes only the balloon. The text fields start zeroed and the copies stop one
    // character short, so long text is cut but still terminated.
    NOTIFYICONDATAW data = s.trayIconData;
    data.uFlags = NIF_INFO;
    wcsncpy(data.szInfoTitle, Utf8ToWide(std::string(kNotificationTitle)).c_str(), ARRAYSIZE(data.szInfoTitle) - 1);
    wcsncpy(data.szInfo, Utf8ToWide(std::string(kNotificationText)).c_str(), ARRAYSIZE(data.szInfo) - 1);
    data.dwInfoFlags = NIIF_USER | NIIF_RESPECT_QUIET_TIME;
    data.hBalloonIcon = s.trayIconData.hIcon;
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
  }
  void hideBalloon() override {
    NOTIFYICONDATAW data = desktopState().trayIconData;
    data.uFlags = NIF_INFO;
    // An empty text with NIF_INFO is how the shell is told to take the balloon down.
    data.szInfo[0] = L'\0';
    Shell_NotifyIconW(NIM_MODIFY, &data);
  }
  void removeToasts(const std::string& tag) override { RemoveToasts(tag); }
  void openNotificationSettings() override { OpenNotificationSettings(); }
  void showMainWindow() override { ShowMainWindow(desktopState().mainWindow); }
  std::int64_t monotonicNanos() override {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    // Ticks become nanoseconds: at 10,000,000 ticks a second, 25,000,000 ticks give 2,500,000,000.
    // The product is taken in floating point because in 64-bit integers it would overflow at that
    // rate after about 15 minutes of uptime.
    return static_cast<std::int64_t>(static_cast<long double>(counter.QuadPart) * 1e9L / frequency.QuadPart);
  }
  void sendToApp(const std::string& method, engine::Value argument) override {
    // There is no messenger before Install and after ShutdownDesktop; a message sent then is
    // dropped.
    if (ChannelMessenger* m = desktopState().messenger)
      m->invokeMethod(desktopChannelName, method, std::move(argument));
  }
};

WinPlatform& platform() {
  static WinPlatform p;
  return p;
}

void ShowTrayMenu(HWND hwnd) {
  POINT cursor{};
  GetCursorPos(&cursor);
  HMENU menu = BuildTrayMenu();
  if (!menu) return;
  // Without the foreground window here and the WM_NULL after the menu, a tray menu may stay open
  // when the user clicks elsewhere.
  SetForegroundWindow(hwnd);
  UINT command = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, hwnd, nullptr));
  DestroyMenu(menu);
  PostMessageW(hwnd, WM_NULL, 0, 0);
  // Runs last, since quitting destroys the window. A dismissed menu returns 0, which matches no
  // command.
  RunTrayCommand(hwnd, command);
}

std::wstring RunningExecutable() {
  wchar_t path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A result of MAX_PATH means the path was cut short; that and a failure (0) both give an empty
  // string, never a partial path.
  return std::wstring(path, n < MAX_PATH ? n : 0);
}

// The property a second instance looks for, the shell's restart message and
// the tray icon.
void ShowInTray(HWND window) {
  DesktopState& s = desktopState();
  SetPropW(window, kTrayWindowProperty, reinterpret_cast<HANDLE>(1));
  s.taskbarCreatedMessage = RegisterWindowMessageW(L"TaskbarCreated");
  s.trayIconData = NOTIFYICONDATAW{};
  s.trayIconData.cbSize = sizeof(NOTIFYICONDATAW);
  s.trayIconData.hWnd = window;
  s.trayIconData.uID = 1;
  s.trayIconData.uCallbackMessage = TrayCallbackMessage;
  s.trayIconData.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource));
  wcsncpy(s.trayIconData.szTip, L"Pellix", ARRAYSIZE(s.trayIconData.szTip) - 1);
  s.trayPresent = AddTrayIcon();
}

// Toast clicks reach us through this class object; without it only the
// balloon route is left.
void RegisterToastActivator() {
  IClassFactory* factory = CreateActivatorFactory();
  if (!factory) return;
  DWORD cookie = 0;
  if (SUCCEEDED(CoRegisterClassObject(kActivatorClsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
    desktopState().activatorCookie = cookie;
  // Drops only our creation reference. After a successful registration COM holds its own until the
  // cookie is revoked; after a failed one the factory is deleted here.
  factory->Release();
}

void AnswerDesktopChannel(ChannelMessenger& messenger) {
  DesktopState& s = desktopState();
  // A second call moves the channel: the old messenger loses its handler before the new one takes
  // over.
  if (s.messenger) s.messenger->setMethodCallHandler(desktopChannelName, {});
  s.messenger = &messenger;
  s.desktop = std::make_unique<Desktop>(platform());
  messenger.setMethodCallHandler(desktopChannelName,
                                 [](const engine::MethodCall& call, std::shared_ptr<engine::MethodResult> result) {
                                   // Looked up on each call rather than captured, so a call that
                                   // outlives the Desktop is answered as not implemented instead
                                   // of reaching a deleted object.
                                   if (Desktop* d = desktopState().desktop.get())
                                     d->handleCall(call, *result);
                                   else
                                     result->notImplemented();
                                 });
}

}  // namespace

DesktopState& desktopState() {
  static DesktopState state;
  return state;
}

void Install(HWND window, ChannelMessenger& messenger) {
  DesktopState& s = desktopState();
  s.mainWindow = window;
  s.executablePath = RunningExecutable();
  ShowInTray(window);
  FixStartMenuShortcut();  // the shortcut properties that route toast clicks to us
  {
    // Clicks may be posted to the window from here on.
    std::lock_guard<std::mutex> lock(s.activationLock);
    s.activationWindow = window;
  }
  // Comes after activationWindow is set, because Activate discards a click while there is no
  // window to post to.
  RegisterToastActivator();
  AnswerDesktopChannel(messenger);
}

void ShutdownDesktop() {
  DesktopState& s = desktopState();
  // The messenger marks the installed state, so a repeated call does nothing.
  if (!s.messenger) return;
  {
    std::lock_guard<std::mutex> lock(s.activationLock);
    // Cleared first and under the lock: Activate may run on another thread and must not post to a
    // window that is going away.
    s.activationWindow = nullptr;
    s.pendingActivationTag.clear();
  }
  if (s.activatorCookie != 0) {
    CoRevokeClassObject(s.activatorCookie);
    s.activatorCookie = 0;
  }
  // Needs the Desktop, and the tray icon if a balloon has to be taken down, so it precedes the
  // removal of both.
  DismissNotification({});
  if (s.trayPresent) {
    Shell_NotifyIconW(NIM_DELETE, &s.trayIconData);
    s.trayPresent = false;
  }
  RemovePropW(s.mainWindow, kTrayWindowProperty);
  s.messenger->setMethodCallHandler(desktopChannelName, {});
  s.messenger = nullptr;
  s.desktop.reset();
}

bool AddTrayIcon() {
  DesktopState& s = desktopState();
  s.trayIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  if (!Shell_NotifyIconW(NIM_ADD, &s.trayIconData)) return false;
  // The version can be set only on an icon that exists. Version 4 puts the event in the low word
  // of lparam, which HandleDesktopMessage reads; it also hides the standard tooltip unless
  // NIF_SHOWTIP is given.
  s.trayIconData.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &s.trayIconData);
  return true;
}

// The caller destroys the menu. Ids 1, 2 and 3 must match the cases in RunTrayCommand, and 0 must
// stay free because it means that nothing was chosen. The menu is built anew for each showing, so
// the tick follows the current startup setting.
HMENU BuildTrayMenu() {
  HMENU menu = CreatePopupMenu();
  if (!menu) return nullptr;
  AppendMenuW(menu, MF_STRING, 1, Utf8ToWide(std::string(kMenuOpen)).c_str());
  AppendMenuW(menu, MF_STRING | (IsStartupEnabled() ? MF_CHECKED : MF_UNCHECKED), 2,
              Utf8ToWide(std::string(kMenuStartup)).c_str());
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, 3, Utf8ToWide(std::string(kMenuQuit)).c_str());
  SetMenuDefaultItem(menu, 1, FALSE);
  return menu;
}

bool ReAddTrayIcon() {
  // The icon may still be there: the shell also sends TaskbarCreated when
  // only the DPI changed, and NIM_ADD of an icon that exists fails. Taking
  // that failure for "no tray" would stop the balloons and make the next
  // close quit, so an existing icon is modified instead.
  DesktopState& s = desktopState();
  s.trayIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  if (!Shell_NotifyIconW(NIM_MODIFY, &s.trayIconData)) return AddTrayIcon();
  s.trayIconData.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &s.trayIconData);
  return true;
}

// True means the message is dealt with; false leaves it to the caller. Past the messenger test
// s.desktop is set too, as both are set and cleared together on this thread, so the balloon cases
// use it unchecked.
bool HandleDesktopMessage(HWND hwnd, UINT message, WPARAM, LPARAM lparam) {
  DesktopState& s = desktopState();
  if (!s.messenger) return false;

  if (message == WM_CLOSE) {
    // Closing hides the window only when there is an icon to bring it back, so a missing icon is
    // tried once more. If that fails, false lets the close go ahead.
    if (!s.trayPresent) s.trayPresent = ReAddTrayIcon();
    if (!s.trayPresent) return false;
    ShowWindow(hwnd, SW_HIDE);
    return true;
  }
  if (message == ShowInstanceMessage) {
    ShowMainWindow(hwnd);
    return true;
  }
  if (message == ActivationMessage) {
    std::string tag;
    {
      // The lock covers only taking the tag; opening happens outside it, so a click arriving on
      // another thread does not wait for that work.
      std::lock_guard<std::mutex> lock(s.activationLock);
      tag = std::move(s.pendingActivationTag);
      s.pendingActivationTag.clear();
    }
    OpenFromNotification(tag);
    return true;
  }
  // A failed registration leaves 0, which is also WM_NULL, the message ShowTrayMenu posts; without
  // the first test that would pass for a shell restart.
  if (s.taskbarCreatedMessage != 0 && message == s.taskbarCreatedMessage) {
    s.trayPresent = ReAddTrayIcon();
    // With no icon, a hidden window would be out of the user's reach.
    if (!s.trayPresent && !IsWindowVisible(hwnd)) ShowMainWindow(hwnd);
    NotifyDesktopChanged();
    return true;
  }
  if (message == TrayCallbackMessage) {
    switch (LOWORD(lparam)) {
      case WM_CONTEXTMENU:
        ShowTrayMenu(hwnd);
        break;
      case WM_LBUTTONUP:
      case NIN_SELECT:
      case NIN_KEYSELECT:
        ShowMainWindow(hwnd);
        break;
      case NIN_BALLOONHIDE:
      case NIN_BALLOONTIMEOUT:
        s.desktop->onBalloonGone();
        break;
      case NIN_BALLOONUSERCLICK:
        s.desktop->onBalloonClicked();
        break;
      default:
        break;
    }
    return true;
  }
  return false;
}

void RunTrayCommand(HWND hwnd, UINT command) {
  switch (command) {
    case 1:
      ShowMainWindow(hwnd);
      break;
    case 2:
      if (!SetStartupEnabled(!IsStartupEnabled()))
        MessageBoxW(hwnd, Utf8ToWide(std::string(kStartupChangeFailed)).c_str(), L"Pellix", MB_ICONWARNING);
      // Sent after a failed change as well.
      NotifyDesktopChanged();
      break;
    case 3:
      // Destroys directly, because WM_CLOSE would only hide the window while the tray icon is
      // present.
      DestroyWindow(hwnd);
      break;
    default:
      break;
  }
}

void ShowMainWindow(HWND hwnd) {
  // Cleared even without a window: from the first request to show it, ShouldStayHidden no longer
  // holds.
  desktopState().startedHidden = false;
  if (!hwnd) return;
  ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
  // Windows may replace the show command of a process's first ShowWindow call with the one its
  // launcher gave, which can leave the window hidden; the second call then shows it.
  if (!IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_SHOWNORMAL);
  SetForegroundWindow(hwnd);
}

bool ShouldStayHidden() { return desktopState().trayPresent && desktopState().startedHidden; }

bool ShowNotification(const std::string& tag) {
  Desktop* d = desktopState().desktop.get();
  return d && d->showNotification(tag);
}

void DismissNotification(const std::string& tag) {
  if (Desktop* d = desktopState().desktop.get()) d->dismissNotification(tag);
}

bool NotificationsBlocked() {
  bool failed = false;
  bool blocked = ToastsBlocked(&failed);
  // A failed query counts as not blocked, so an unknown state is not reported as the user's
  // refusal.
  return !failed && blocked;
}

void OpenFromNotification(const std::string& tag) {
  if (Desktop* d = desktopState().desktop.get()) d->openFromNotification(tag);
}

void NotifyDesktopChanged() {
  if (Desktop* d = desktopState().desktop.get()) d->notifyChanged();
}

void OpenNotificationSettings() {
  ShellExecuteW(nullptr, L"open", L"ms-settings:notifications", nullptr, nullptr, SW_SHOW);
}

}  // namespace pellix::host::win
