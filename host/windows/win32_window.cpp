/*
 * Runs a native top-level window and, derived from it, the main window that holds the engine's
 * view. OpenWindow creates the window hidden, StaticWindowProc ties the handle to its object and
 * passes messages to the virtual HandleMessage, and OnCreate then builds the content and embeds it
 * as a child. Closing from code and closing by the user meet in CloseWindow, where
 * OnWindowDestroyed lets the subclass take its content down. The instances share one window class,
 * tracked by a static object count and a registration flag.
 */
#include "win32_window.h"

#include "channels_win.h"
#include "desktop_win.h"

#include <dwmapi.h>

namespace pellix::host::win {
namespace {

const wchar_t kWindowClass[] = L"HOST_RUNNER_WIN32_WINDOW";
constexpr DWORD kImmersiveDarkMode = 20;       // DWMWA_USE_IMMERSIVE_DARK_MODE
constexpr UINT kColorizationChanged = 0x0320;  // WM_DWMCOLORIZATIONCOLORCHANGED

// Looks the function up at run time, so the program still starts on a Windows whose user32 doesn't
// export it; there the call is skipped.
void EnableFullDpiSupportIfAvailable(HWND hwnd) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return;
  using Fn = BOOL(WINAPI*)(HWND);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
  if (fn) fn(hwnd);
}

}  // namespace

int Win32Window::window_count = 0;
bool Win32Window::class_registered = false;

Win32Window::Win32Window() { ++window_count; }

Win32Window::~Win32Window() {
  // Counted down before CloseWindow, which compares the count with zero to decide whether the
  // shared class can go.
  --window_count;
  CloseWindow();
}

bool Win32Window::OpenWindow(const std::wstring& title, POINT origin, SIZE size) {
  // Reopening starts from nothing: an earlier window and its content are taken down first.
  CloseWindow();
  if (!class_registered) {
    WNDCLASSW wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = StaticWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(kIconResource));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kWindowClass;
    RegisterClassW(&wc);
    class_registered = true;
  }
  HMONITOR monitor = MonitorFromPoint(origin, MONITOR_DEFAULTTONEAREST);
  // 96 DPI is a scale of 1, so at 144 DPI the scale is 1.5 and a logical width of 1280 becomes
  // 1920 pixels. The casts drop any fraction.
  double scale = engineDpiForMonitor(monitor) / 96.0;
  // Passing this as the last argument is what lets StaticWindowProc find the object in
  // WM_NCCREATE. That handler also stores window_handle_, so it is set before this call returns.
  // Without WS_VISIBLE the window stays hidden.
  HWND window = CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, static_cast<int>(origin.x * scale),
                                static_cast<int>(origin.y * scale), static_cast<int>(size.cx * scale),
                                static_cast<int>(size.cy * scale), nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!window) return false;
  ApplySystemTheme(window);
  // If OnCreate fails, the window still exists and its handle is kept; CloseWindow or the
  // destructor destroys it.
  return OnCreate();
}

void Win32Window::CloseWindow() {
  OnWindowDestroyed();
  if (window_handle_) {
    HWND h = window_handle_;
    // Cleared before DestroyWindow, which sends WM_DESTROY synchronously; the nested CloseWindow
    // then finds no handle and doesn't destroy it twice.
    window_handle_ = nullptr;
    DestroyWindow(h);
  }
  if (window_count == 0 && class_registered) {
    UnregisterClassW(kWindowClass, GetModuleHandleW(nullptr));
    class_registered = false;
  }
}

void Win32Window::ShowWindowNormal() {
  if (window_handle_) ShowWindow(window_handle_, SW_SHOWNORMAL);
}

void Win32Window::EmbedChild(HWND content) {
  child_content_ = content;
  // Reparented before it is moved, because a child window's position is relative to its parent's
  // client area.
  SetParent(content, window_handle_);
  RECT area = ClientArea();
  MoveWindow(content, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
  SetFocus(content);
}

RECT Win32Window::ClientArea() const {
  // Zeros are what the caller gets when there is no window to measure. On success left and top are
  // 0, so right and bottom are the width and height.
  RECT r{};
  GetClientRect(window_handle_, &r);
  return r;
}

LRESULT CALLBACK Win32Window::StaticWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE is the first message that carries the creation parameters. Messages sent earlier,
  // such as WM_GETMINMAXINFO, find no object in GWLP_USERDATA and get the default handling.
  // Non-client DPI scaling also has to be enabled during this message.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32Window*>(create->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    EnableFullDpiSupportIfAvailable(hwnd);
    self->window_handle_ = hwnd;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  if (auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
    return self->HandleMessage(hwnd, message, wparam, lparam);
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      // Windows is already destroying this window, so the handle is dropped first and CloseWindow
      // does only the remaining cleanup.
      window_handle_ = nullptr;
      CloseWindow();
      if (quit_on_close_) PostQuitMessage(0);
      return 0;
    case WM_DPICHANGED: {
      // For WM_DPICHANGED, lparam points to the rectangle Windows suggests for the new DPI; taking
      // it keeps the window's apparent size.
      auto* r = reinterpret_cast<RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (child_content_) {
        RECT area = ClientArea();
        MoveWindow(child_content_, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
      }
      return 0;
    case WM_ACTIVATE:
      // Activation gives the focus to the top-level window, so it is passed on to the child for
      // keyboard input to reach the content.
      if (child_content_) SetFocus(child_content_);
      return 0;
    case kColorizationChanged:
      ApplySystemTheme(hwnd);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

void ApplySystemTheme(HWND window) {
  DWORD light = 0;
  DWORD size = sizeof(light);
  // If the value is missing or isn't a DWORD, the title bar is left as it was.
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS)
    return;
  BOOL dark = light == 0 ? TRUE : FALSE;
  DwmSetWindowAttribute(window, kImmersiveDarkMode, &dark, sizeof(dark));
}

HostWindow::HostWindow(EngineProject project) : project_(std::move(project)) {}

// While the base destructor runs, virtual calls resolve to Win32Window's own empty
// OnWindowDestroyed, so the controller is released here, before the base destroys the window.
HostWindow::~HostWindow() { view_controller_.reset(); }

bool HostWindow::OnCreate() {
  if (!Win32Window::OnCreate()) return false;
  RECT area = ClientArea();
  view_controller_ = createViewController(area.right - area.left, area.bottom - area.top, project_);
  // Returning false makes OpenWindow report failure; nothing has been attached or installed at
  // this point.
  if (!view_controller_ || !view_controller_->hasEngine() || !view_controller_->viewWindow()) return false;
  for (const char* plugin : {"ConnectivityPlugin", "FileSelectorPlugin", "SecureStoragePlugin"})
    view_controller_->attachPlugIn(plugin);
  InstallPdfPreview(view_controller_->messenger());
  InstallPushChannel(NativeHandle(), view_controller_->messenger());
  Install(NativeHandle(), view_controller_->messenger());
  EmbedChild(view_controller_->viewWindow());
  // The window is shown only once a frame is ready, so no empty window appears, and not at all
  // while ShouldStayHidden says so. The callback is set before forceRedraw so that it can't miss
  // the frame requested there.
  view_controller_->setNextFrameCallback([this] {
    if (!ShouldStayHidden()) ShowWindowNormal();
  });
  view_controller_->forceRedraw();
  return true;
}

LRESULT HostWindow::HandleMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // The desktop integration sees each message first, then the engine, then the base class.
  if (HandleDesktopMessage(hwnd, message, wparam, lparam)) return 0;
  if (view_controller_) {
    // The test is whether a result is present, not its value: an engine result of 0 still ends the
    // handling. The controller is null during window creation and after teardown.
    if (std::optional<LRESULT> r = view_controller_->handleTopLevelWindowProc(hwnd, message, wparam, lparam)) return *r;
  }
  // Doesn't return, so the message still gets its default handling.
  if (message == WM_FONTCHANGE && view_controller_) view_controller_->reloadSystemFonts();
  return Win32Window::HandleMessage(hwnd, message, wparam, lparam);
}

void HostWindow::OnWindowDestroyed() {
  // CloseWindow can come here twice for one close, directly and through WM_DESTROY; the second
  // time the controller is gone and nothing is repeated.
  if (!view_controller_) return;
  // Desktop and push are shut down while the controller, whose messenger the push channel was
  // installed with, still exists.
  ShutdownDesktop();
  UninstallPushChannel();
  view_controller_.reset();
}

}  // namespace pellix::host::win
