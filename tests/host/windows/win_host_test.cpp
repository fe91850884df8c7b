// The Windows layer under wine, in-process: text conversion, the Run value,
// the main window with tray, balloon, toast fallback, activator, channels.
// Also a small tool for the process-level script:
//   win_host_test --state [want]   prints the running instance's window: visible, hidden or none
//   win_host_test --close   sends it WM_CLOSE
#include "channels_win.h"
#include "desktop_win.h"
#include "stub_engine.h"
#include "win32_window.h"
#include "win_text.h"
#include "winrt_abi.h"

#include <objbase.h>
#include <propkey.h>
#include <propvarutil.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace pellix::host::win;
using pellix::engine::List;
using pellix::engine::Map;
using pellix::engine::MethodError;
using pellix::engine::Reply;
using pellix::engine::Value;

namespace {

// The first two count single checks, the third whole tests, so the totals printed at the end do
// not add up to one number.
int passed = 0, failed = 0, skipped = 0;
const char* currentTest = "";
std::string skipReason;  // set by skip() inside a test body

// A failed check is printed and counted but does not stop the test, so code that depends on it
// needs its own guard. The loop wrapper makes the macro act as one statement, also after an if
// without braces.
#define CHECK(cond)                                                                \
  do {                                                                             \
    if (cond) {                                                                    \
      ++passed;                                                                    \
    } else {                                                                       \
      ++failed;                                                                    \
      std::printf("FAIL %s:%d [%s] %s\n", __FILE__, __LINE__, currentTest, #cond); \
    }                                                                              \
  } while (0)

// Runs one body at once and judges it by whether the failure count grew. A test that both fails
// and calls skip is reported as failed and is not counted as skipped.
void test(const char* name, const std::function<void()>& body) {
  currentTest = name;
  skipReason.clear();
  int before = failed;
  body();
  if (failed != before)
    std::printf("FAIL %s\n", name);
  else if (!skipReason.empty())
    std::printf("skip %s: %s\n", name, skipReason.c_str());
  else
    std::printf("ok   %s\n", name);
  skipped += failed == before && !skipReason.empty();
  std::fflush(stdout);
}

// Marks the running test as skipped: its check cannot run under wine.
void skip(const char* why) { skipReason = why; }

// Whether the shell still has our icon: modifying an icon it does not know fails.
bool trayIconExists() {
  // Works on a copy and resends only the tip already in use, so the probe changes neither our
  // state nor what the user sees.
  NOTIFYICONDATAW probe = desktopState().trayIconData;
  probe.uFlags = NIF_TIP;
  return Shell_NotifyIconW(NIM_MODIFY, &probe) != FALSE;
}

// Leaves trayPresent as it was, which gives the situation after a shell restart: the program
// believes in an icon that the shell no longer has.
void removeTrayIconBehindOurBack() {
  NOTIFYICONDATAW data = desktopState().trayIconData;
  Shell_NotifyIconW(NIM_DELETE, &data);
}

struct MenuLine {
  UINT id;
  UINT type;
  UINT state;
  std::wstring text;
};

// Reads the lines by position, since a separator has no useful ID to look it up by. Its text stays
// empty because the buffer is zeroed on each pass.
std::vector<MenuLine> menuLines(HMENU menu) {
  std::vector<MenuLine> lines;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[64] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = ARRAYSIZE(text);
    GetMenuItemInfoW(menu, UINT(i), TRUE, &info);
    lines.push_back({info.wID, info.fType, info.fState, text});
  }
  return lines;
}

// Drives the tray menu while TrackPopupMenu runs its own loop: waits for the
// popup, then picks the first line with the keyboard.
bool menuWindowSeen = false;
int menuTicks = 0;
// The keys are posted once, when the popup is first seen visible. At the 50 ms interval used
// below, a menu that has not closed after 40 ticks, about two seconds, is ended by force.
void CALLBACK DriveTrayMenu(HWND, UINT, UINT_PTR, DWORD) {
  ++menuTicks;
  HWND popup = FindWindowW(L"#32768", nullptr);
  if (popup && IsWindowVisible(popup) && !menuWindowSeen) {
    menuWindowSeen = true;
    PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
  } else if (menuTicks > 40) {
    EndMenu();  // never hang the test
  }
}

// Both tags are 16 characters of letters, digits, hyphens and underscores. The tests below also
// try strings of the same length with one other character and expect them to be refused.
const std::string tagA = "abcdEFGH0123-_xy";
const std::string tagB = "QRSTuvwx4567_-zz";

// The type filter makes a value that is not a plain string look absent, as does one that does not
// fit the buffer.
std::wstring readRunValue(bool* present) {
  wchar_t buf[1024];
  DWORD size = sizeof(buf);
  *present = RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, RRF_RT_REG_SZ, nullptr, buf, &size) == ERROR_SUCCESS;
  return *present ? std::wstring(buf) : std::wstring();
}

// The size is in bytes and includes the terminator: two for each UTF-16 unit plus two at the end.
void writeRunValue(const std::wstring& text, DWORD type = REG_SZ) {
  RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, type, text.c_str(), DWORD(text.size() * 2 + 2));
}

// Takes the recorded calls, so each comparison covers only what happened since the last take and a
// second one starts from an empty list. The calls are printed on a mismatch because CHECK shows
// only the expression.
bool hostCallsAre(const std::vector<std::pair<std::string, Value>>& want) {
  auto got = stub::takeHostCalls();
  if (got == want) return true;
  std::printf("  host calls were:");
  for (auto& [m, v] : got) std::printf(" [%s %s]", m.c_str(), pellix::engine::describe(v).c_str());
  std::printf("\n");
  return false;
}

// The search runs at least once, even with a wait of 0, and then repeats every 50 ms until a
// window turns up or the time is over.
HWND findInstance(DWORD waitMs) {
  DWORD end = GetTickCount() + waitMs;
  for (;;) {
    HWND found = nullptr;
    EnumWindows(FindRunningInstance, reinterpret_cast<LPARAM>(&found));
    if (found || GetTickCount() >= end) return found;
    Sleep(50);
  }
}

void textTests() {
  test("WideToUtf8 is strict", [] {
    CHECK(WideToUtf8(nullptr).empty());
    CHECK(WideToUtf8(L"").empty());
    CHECK(WideToUtf8(L"--background") == "--background");
    // Each of these Cyrillic letters takes two bytes in UTF-8; the surrogate pair below becomes a
    // single four-byte sequence.
    CHECK(WideToUtf8(L"\x0417\x043d\x0430\x0447") == "\xd0\x97\xd0\xbd\xd0\xb0\xd1\x87");
    CHECK(WideToUtf8(L"\xd83d\xde00") == "\xf0\x9f\x98\x80");
    // Spelled as an array because in a string literal the b after d800 would be read as one more
    // hex digit.
    const wchar_t lone[] = {L'a', 0xd800, L'b', 0};
    // One unpaired surrogate makes the whole result empty; it is neither replaced nor skipped.
    CHECK(WideToUtf8(lone).empty());
    const wchar_t trailing[] = {L'a', 0xdc00, 0};
    CHECK(WideToUtf8(trailing).empty());
  });
}

void runValueTests() {
  test("Run value on and off", [] {
    DesktopState& s = desktopState();
    // A fixed path makes the expected command exact wherever the test program lies. Opening the
    // main window later sets the real path again.
    s.executablePath = L"C:\\Apps\\Pellix\\pellix.exe";
    // Clears whatever an earlier run left in the registry, so the first check has a known start.
    SetStartupEnabled(false);
    bool present = true;
    CHECK(!IsStartupEnabled());
    CHECK(SetStartupEnabled(true));
    CHECK(readRunValue(&present) == L"\"C:\\Apps\\Pellix\\pellix.exe\" --background");
    CHECK(present);
    CHECK(IsStartupEnabled());

    // Another letter case, another copy, another type or a longer value counts as off.
    writeRunValue(L"\"c:\\apps\\pellix\\pellix.exe\" --background");
    CHECK(!IsStartupEnabled());
    writeRunValue(L"\"C:\\Other\\pellix.exe\" --background");
    CHECK(!IsStartupEnabled());
    // The data is exactly the right command with its terminator, so the type alone must make it
    // count as off.
    RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, REG_BINARY, BuildStartupCommand().c_str(),
                    DWORD(BuildStartupCommand().size() * 2 + 2));
    CHECK(!IsStartupEnabled());
    // The value begins with the correct command, so comparing only a prefix or a cut-off read
    // would wrongly accept it.
    writeRunValue(BuildStartupCommand() + std::wstring(1100, L' '));
    CHECK(!IsStartupEnabled());

    CHECK(SetStartupEnabled(false));
    readRunValue(&present);
    CHECK(!present);
    CHECK(SetStartupEnabled(false));  // an absent value deletes as success
    CHECK(!IsStartupEnabled());
  });
}

// The tests here share one window and one DesktopState and run in order, each starting from what
// the previous one left. They therefore hide or show the window and empty the recorded calls where
// it matters, and the test that quits has to come last.
void windowTests() {
  auto window = std::make_unique<HostWindow>(EngineProject{});
  bool opened = window->OpenWindow(L"Pellix", POINT{10, 10}, SIZE{1280, 720});
  HWND hwnd = window->NativeHandle();
  DesktopState& s = desktopState();

  test("the main window opens with the desktop integration", [&] {
    CHECK(opened);
    CHECK(GetPropW(hwnd, kTrayWindowProperty) == reinterpret_cast<HANDLE>(1));
    CHECK(s.trayPresent);
    CHECK(s.taskbarCreatedMessage != 0);
    CHECK(s.trayIconData.cbSize == 976);
    CHECK(s.trayIconData.uFlags == 0x87);
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    CHECK(s.executablePath == exe);
    // The frame timer has not fired yet because no messages have been pumped. The 300 ms below
    // leave ample room for its 30 ms.
    CHECK(!IsWindowVisible(hwnd));
    stub::pump(300);
    CHECK(IsWindowVisible(hwnd));  // shown on the first frame
    wchar_t title[32];
    GetWindowTextW(hwnd, title, 32);
    CHECK(std::wstring(title) == L"Pellix");
  });

  test("desktop status and start-up through the channel", [&] {
    SetStartupEnabled(false);
    Reply status = stub::appCall("dev.pellix/desktop", "status");
    CHECK(status.ok());
    CHECK(status.value == Value(Map{{"tray", true}, {"startup", false}, {"blocked", false}}));
    CHECK(stub::appCall("dev.pellix/desktop", "startup", true).ok());
    CHECK(IsStartupEnabled());
    CHECK(stub::appCall("dev.pellix/desktop", "startup", false).ok());
    CHECK(!IsStartupEnabled());
    // An argument of the wrong type is answered like an unknown method, not with an error.
    CHECK(stub::appCall("dev.pellix/desktop", "startup", "on").isNotImplemented());
    CHECK(stub::appCall("dev.pellix/desktop", "token").isNotImplemented());
    CHECK(hostCallsAre({}));  // no "changed" after the channel's own "startup"
  });

  test("close hides to the tray and a second instance's message shows", [&] {
    // SendMessageW returns only after the window procedure has finished, so the result can be
    // checked on the next line without pumping.
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    CHECK(IsWindow(hwnd));
    CHECK(!IsWindowVisible(hwnd));
    SendMessageW(hwnd, ShowInstanceMessage, 0, 0);
    CHECK(IsWindowVisible(hwnd));
  });

  test("left click, NIN_SELECT and NIN_KEYSELECT show the window; other events do not", [&] {
    const struct {
      const char* name;
      UINT event;
      bool shows;
    } cases[] = {
        {"WM_LBUTTONUP", WM_LBUTTONUP, true},   {"NIN_SELECT", NIN_SELECT, true},
        {"NIN_KEYSELECT", NIN_KEYSELECT, true}, {"WM_MOUSEMOVE", WM_MOUSEMOVE, false},
        {"WM_RBUTTONUP", WM_RBUTTONUP, false},
    };
    for (const auto& c : cases) {
      // Hidden anew for each event, so a window shown by the previous case cannot make this one
      // pass.
      ShowWindow(hwnd, SW_HIDE);
      // The event travels in the low word of the last parameter, where the tray callback looks for
      // it.
      LRESULT answer = SendMessageW(hwnd, TrayCallbackMessage, 0, MAKELPARAM(c.event, 1));
      if (answer != 0 || bool(IsWindowVisible(hwnd)) != c.shows) std::printf("  %s\n", c.name);
      CHECK(answer == 0);
      CHECK(bool(IsWindowVisible(hwnd)) == c.shows);
    }
  });

  test("TaskbarCreated while the icon still exists keeps the tray", [&] {
    CHECK(s.trayPresent && trayIconExists());
    // Drops earlier calls so that the comparison below sees just what this message causes.
    stub::takeHostCalls();
    ShowWindow(hwnd, SW_HIDE);
    CHECK(SendMessageW(hwnd, s.taskbarCreatedMessage, 0, 0) == 0);
    CHECK(s.trayPresent);
    CHECK(trayIconExists());
    CHECK(!IsWindowVisible(hwnd));  // the tray is there, so the window stays where it was
    CHECK(hostCallsAre({{"dev.pellix/desktop changed", Value()}}));
    CHECK(stub::appCall("dev.pellix/desktop", "status").value ==
          Value(Map{{"tray", true}, {"startup", IsStartupEnabled()}, {"blocked", false}}));
    // "show" still answers with a balloon, and a close still hides.
    CHECK(stub::appCall("dev.pellix/desktop", "show", tagA).value == Value(true));
    // Only one balloon may be up at a time, so one left here would make the later "show" calls
    // return false.
    DismissNotification({});
    ShowWindow(hwnd, SW_SHOW);
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    CHECK(IsWindow(hwnd));
    CHECK(!IsWindowVisible(hwnd));
  });

  test("TaskbarCreated after a shell restart adds the icon again", [&] {
    removeTrayIconBehindOurBack();
    CHECK(!trayIconExists());
    SendMessageW(hwnd, s.taskbarCreatedMessage, 0, 0);
    CHECK(s.trayPresent);
    CHECK(trayIconExists());
    // The window was hidden by the close in the previous test, and a successful re-add must not
    // bring it up.
    CHECK(!IsWindowVisible(hwnd));
    stub::takeHostCalls();
  });

  test("a close re-adds the icon, whether the shell lost it or still has it", [&] {
    // Either way the window hides instead of quitting.
    for (bool lost : {true, false}) {
      if (lost) removeTrayIconBehindOurBack();
      // Makes the close believe the icon is gone. In the second pass the shell still has it, and
      // adding an icon twice fails, so that failure alone must not be taken as having no tray.
      s.trayPresent = false;
      ShowWindow(hwnd, SW_SHOW);
      SendMessageW(hwnd, WM_CLOSE, 0, 0);
      if (!IsWindow(hwnd)) std::printf("  the close quit (icon %s)\n", lost ? "lost" : "still there");
      CHECK(IsWindow(hwnd));
      CHECK(!IsWindowVisible(hwnd));
      CHECK(s.trayPresent);
      CHECK(trayIconExists());
    }
    ShowWindow(hwnd, SW_SHOW);
  });

  test("a shell restart that cannot re-add the icon shows a hidden window",
       [&] { skip("wine's notification area always takes the icon, so the failure cannot be made here"); });

  test("the tray menu's lines", [&] {
    for (bool startup : {false, true}) {
      SetStartupEnabled(startup);
      HMENU menu = BuildTrayMenu();
      CHECK(menu != nullptr);
      // Leaves the whole test, as nothing below can work without a menu.
      if (!menu) return;
      std::vector<MenuLine> lines = menuLines(menu);
      CHECK(lines.size() == 4);
      // A failed size check does not stop the test, so this keeps the indexing below within
      // bounds.
      if (lines.size() == 4) {
        CHECK(lines[0].id == 1 && lines[0].text == L"Открыть Pellix");
        CHECK((lines[0].state & MFS_DEFAULT) && !(lines[0].state & MFS_CHECKED));
        CHECK(lines[1].id == 2 && lines[1].text == L"Запускать с Windows");
        CHECK(bool(lines[1].state & MFS_CHECKED) == startup);
        CHECK(lines[2].type & MFT_SEPARATOR);
        CHECK(lines[3].id == 3 && lines[3].text == L"Завершить работу");
        CHECK(!(lines[3].state & MFS_CHECKED));
      }
      // With FALSE the function returns the item's ID, not its position, so 1 means the line that
      // opens the window.
      CHECK(GetMenuDefaultItem(menu, FALSE, 0) == 1);
      DestroyMenu(menu);
    }
    SetStartupEnabled(false);
    stub::takeHostCalls();
  });

  test("a right click opens the tray menu and carries out the chosen line", [&] {
    ShowWindow(hwnd, SW_HIDE);
    menuWindowSeen = false;
    menuTicks = 0;
    UINT_PTR timer = SetTimer(nullptr, 0, 50, DriveTrayMenu);
    // Does not return until the menu closes. The menu's own message loop dispatches the timer that
    // presses the keys, which is why the timer has to be set first.
    SendMessageW(hwnd, TrayCallbackMessage, 0, MAKELPARAM(WM_CONTEXTMENU, 1));
    KillTimer(nullptr, timer);
    // Handles messages still queued when the menu closed before the result is judged.
    stub::pump(50);
    if (!menuWindowSeen) {
      skip("the popup menu did not open under this wine");
      return;
    }
    CHECK(IsWindowVisible(hwnd));  // "Открыть Pellix"
  });

  test("toasts unavailable: the balloon is shown, one at a time", [&] {
    // The first balloon is accepted and remembered by its tag. While it is up a second valid tag
    // gets false, a malformed tag also gets false, and an argument that is no string is not
    // implemented.
    CHECK(stub::appCall("dev.pellix/desktop", "show", tagA).value == Value(true));
    CHECK(s.desktop->balloonTag() == tagA);
    CHECK(stub::appCall("dev.pellix/desktop", "show", tagB).value == Value(false));
    CHECK(stub::appCall("dev.pellix/desktop", "show", "abcdefghijklmno+").value == Value(false));
    CHECK(stub::appCall("dev.pellix/desktop", "show", std::int32_t(1)).isNotImplemented());

    // A click on the balloon shows the window and reports "opened" once.
    ShowWindow(hwnd, SW_HIDE);
    SendMessageW(hwnd, TrayCallbackMessage, 0, MAKELPARAM(NIN_BALLOONUSERCLICK, 1));
    CHECK(IsWindowVisible(hwnd));
    CHECK(hostCallsAre({{"dev.pellix/desktop opened", tagA}}));
    // The first click used up the tag, so repeating it must not report "opened" again.
    SendMessageW(hwnd, TrayCallbackMessage, 0, MAKELPARAM(NIN_BALLOONUSERCLICK, 1));
    CHECK(hostCallsAre({}));

    // A balloon that timed out cannot be clicked.
    CHECK(stub::appCall("dev.pellix/desktop", "show", tagB).value == Value(true));
    SendMessageW(hwnd, TrayCallbackMessage, 0, MAKELPARAM(NIN_BALLOONTIMEOUT, 1));
    // The timeout frees the slot, which is why tagB can be shown again further down.
    CHECK(s.desktop->balloonTag().empty());
    SendMessageW(hwnd, TrayCallbackMessage, 0, MAKELPARAM(NIN_BALLOONUSERCLICK, 1));
    CHECK(hostCallsAre({}));

    CHECK(stub::appCall("dev.pellix/desktop", "show", tagB).value == Value(true));
    CHECK(stub::appCall("dev.pellix/desktop", "dismiss", "nope").isNotImplemented());
    // Without an argument everything is dismissed and the reply is a null value, whereas a string
    // that is no valid tag is not implemented.
    Reply all = stub::appCall("dev.pellix/desktop", "dismiss");
    CHECK(all.ok() && all.value.isNull());
    CHECK(s.desktop->balloonTag().empty());
    CHECK(s.desktop->shownTags().empty());
  });

  test("the toast activator hands clicks to the UI thread", [&] {
    IClassFactory* factory = CreateActivatorFactory();
    // Any non-null outer object is a request for aggregation, which the factory must refuse; the
    // factory's own pointer is used merely because it is at hand.
    IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
    // Starts as a non-null value so that the null check after the refused interface shows the
    // factory cleared it.
    void* object = reinterpret_cast<void*>(1);
    CHECK(factory->CreateInstance(outer, __uuidof(pellix::winrt::INotificationActivationCallback), &object) ==
          CLASS_E_NOAGGREGATION);
    CHECK(factory->CreateInstance(nullptr, IID_IClassFactory, &object) == E_NOINTERFACE);
    CHECK(object == nullptr);
    pellix::winrt::INotificationActivationCallback* activator = nullptr;
    CHECK(factory->CreateInstance(nullptr, __uuidof(pellix::winrt::INotificationActivationCallback),
                                  reinterpret_cast<void**>(&activator)) == S_OK);
    CHECK(factory->LockServer(TRUE) == S_OK);
    // The activator is used long after this, so it must not depend on the factory still being
    // referenced.
    factory->Release();
    if (!activator) return;

    // A notification has to be up under this tag before the activation at the end can open it.
    CHECK(stub::appCall("dev.pellix/desktop", "show", tagA).value == Value(true));
    ShowWindow(hwnd, SW_HIDE);
    std::wstring wide(tagA.begin(), tagA.end());
    // These five calls return S_OK yet must have no effect: another ID, the ID in other letter
    // case, a tag with a space, a tag with a non-ASCII letter, and a null ID.
    CHECK(activator->Activate(L"Pellix.Desktop.Other", wide.c_str(), nullptr, 0) == S_OK);
    CHECK(activator->Activate(L"pellix.desktop", wide.c_str(), nullptr, 0) == S_OK);
    CHECK(activator->Activate(L"Pellix.Desktop", L"abcdEFGH0123-_x ", nullptr, 0) == S_OK);
    CHECK(activator->Activate(L"Pellix.Desktop", L"abcdEFGH0123-_x\x00e9", nullptr, 0) == S_OK);
    CHECK(activator->Activate(nullptr, wide.c_str(), nullptr, 0) == S_OK);
    stub::pump(100);
    CHECK(hostCallsAre({}));
    CHECK(!IsWindowVisible(hwnd));
    CHECK(activator->Activate(L"Pellix.Desktop", wide.c_str(), nullptr, 0) == S_OK);
    // Activate only hands the click over, so the window appears and "opened" is sent once messages
    // are pumped.
    stub::pump(100);
    CHECK(hostCallsAre({{"dev.pellix/desktop opened", tagA}}));
    CHECK(IsWindowVisible(hwnd));
    activator->Release();
    DismissNotification({});
  });

  test("the tray menu's start-up item", [&] {
    SetStartupEnabled(false);
    // Command 2 flips the current setting, so calling it twice restores it. Each flip tells the
    // app module "changed", since the module did not ask for it itself.
    RunTrayCommand(hwnd, 2);
    CHECK(IsStartupEnabled());
    CHECK(hostCallsAre({{"dev.pellix/desktop changed", Value()}}));
    RunTrayCommand(hwnd, 2);
    CHECK(!IsStartupEnabled());
    CHECK(hostCallsAre({{"dev.pellix/desktop changed", Value()}}));
    ShowWindow(hwnd, SW_HIDE);
    RunTrayCommand(hwnd, 1);
    CHECK(IsWindowVisible(hwnd));
  });

  test("push channel", [&] {
    Value status(Map{{"platform", "windows"}, {"reason", "unpackaged"}});
    CHECK(stub::appCall("dev.pellix/push", "status").value == status);
    // Asking for permission changes nothing in an unpackaged program, so the answer equals the
    // status.
    CHECK(stub::appCall("dev.pellix/push", "request").value == status);
    CHECK(stub::appCall("dev.pellix/push", "take").ok());
    CHECK(stub::appCall("dev.pellix/push", "token").isNotImplemented());
  });

  test("pdf channel: input checks, and no renderer under wine", [&] {
    pellix::engine::Bytes doc{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'};
    // The index is 0 but an int64, and only an int32 is accepted. The timeout of 0 also demands
    // that bad input is answered inside the handler, before any message is pumped.
    Reply bad = stub::appCall("dev.pellix.lab/pdf", "page", Map{{"bytes", doc}, {"index", std::int64_t(0)}}, 0);
    CHECK(bad.isError() && bad.error == (MethodError{"input", "Invalid input", {}}));
    bad = stub::appCall("dev.pellix.lab/pdf", "page",
                        Map{{"bytes", pellix::engine::Bytes{}}, {"index", std::int32_t(0)}}, 0);
    CHECK(bad.isError() && bad.error.code == "input");
    // The argument must be a map, so a list holding valid bytes is refused as well.
    bad = stub::appCall("dev.pellix.lab/pdf", "page", List{doc}, 0);
    CHECK(bad.isError() && bad.error.code == "input");
    CHECK(stub::appCall("dev.pellix.lab/pdf", "pages").isNotImplemented());

    // This input passes the checks, so the reply comes from the rendering step and gets the
    // default timeout to arrive. The error code changes from "input" to "pdf".
    Reply r = stub::appCall("dev.pellix.lab/pdf", "page", Map{{"bytes", doc}, {"index", std::int32_t(0)}});
    CHECK(r.isError() && r.error == (MethodError{"pdf", "Cannot render document", {}}));
  });

  test("quitting from the tray tears the integration down", [&] {
    // Command 3 really destroys the window, where WM_CLOSE only hid it. The C++ object lives on
    // until the reset below, so the state can still be examined.
    RunTrayCommand(hwnd, 3);
    CHECK(!IsWindow(hwnd));
    CHECK(s.messenger == nullptr);
    CHECK(!s.trayPresent);
    CHECK(stub::appCall("dev.pellix/desktop", "status").isNotImplemented());
    CHECK(stub::appCall("dev.pellix/push", "status").isNotImplemented());
    MSG msg;
    // Peeks without removing. A quit message left in the queue would end later message loops on
    // this thread.
    CHECK(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) == FALSE);  // not set to quit here
  });
  window.reset();
}

void shortcutTest() {
  test("the Start-menu shortcut gets our ID and activator", [] {
    using Microsoft::WRL::ComPtr;
    wchar_t folder[MAX_PATH];
    SHGetFolderPathW(nullptr, CSIDL_PROGRAMS, nullptr, SHGFP_TYPE_CURRENT, folder);
    std::wstring path = std::wstring(folder) + L"\\Pellix.lnk";
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // Set here so that the shortcut fix looks for this program whatever the earlier tests left
    // behind.
    desktopState().executablePath = exe;
    // The link's target is in capitals, so the fix must match paths without regard to letter case,
    // unlike the start-up command, where another case counts as off.
    std::wstring upper(exe);
    CharUpperW(upper.data());

    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
    CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                     reinterpret_cast<void**>(link.GetAddressOf()));
    link->SetPath(upper.c_str());
    link.As(&file);
    // The fix works on the file on disk, so the link must be saved before it is called.
    CHECK(SUCCEEDED(file->Save(path.c_str(), TRUE)));

    FixStartMenuShortcut();

    // A fresh object loaded from the file shows what was actually stored, not what the first link
    // still holds in memory.
    ComPtr<IShellLinkW> back;
    ComPtr<IPersistFile> backFile;
    ComPtr<IPropertyStore> store;
    CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                     reinterpret_cast<void**>(back.GetAddressOf()));
    back.As(&backFile);
    CHECK(SUCCEEDED(backFile->Load(path.c_str(), STGM_READ)));
    HRESULT hr = back.As(&store);
    PROPVARIANT v;
    PropVariantInit(&v);
    if (SUCCEEDED(hr)) hr = store->GetValue(PKEY_AppUserModel_ID, &v);
    // A missing property store, or one that cannot give the ID, is put down to wine and skips the
    // test; a readable but different ID fails it.
    if (FAILED(hr)) {
      char why[96];
      std::snprintf(why, sizeof why, "wine's shell link gives no property store (0x%08lx)",
                    static_cast<unsigned long>(hr));
      skip(why);
    } else {
      CHECK(v.vt == VT_LPWSTR && v.pwszVal && std::wstring(v.pwszVal) == L"Pellix.Desktop");
      PropVariantClear(&v);
    }
    // Runs after a skip too, so no test shortcut stays in the Start menu.
    DeleteFileW(path.c_str());
  });
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && std::wstring(argv[1]) == L"--state") {
    // With an expected state, waits up to 15 s for it (the first start in
    // a new wine prefix spends seconds registering its class object).
    HWND w = findInstance(10000);
    // The window is looked up once, but its visibility is read anew on each call, which lets the
    // loop below see it change.
    auto state = [&] { return !w ? "none" : IsWindowVisible(w) ? "visible" : "hidden"; };
    if (argc > 2) {
      std::string want = WideToUtf8(argv[2]);
      for (int i = 0; i < 300 && want != state(); ++i) Sleep(50);
    }
    std::printf("%s\n", state());
    return 0;
  }
  if (argc > 1 && std::wstring(argv[1]) == L"--close") {
    HWND w = findInstance(10000);
    // Posted, not sent, so the tool returns without waiting for the other process. The exit code
    // only tells whether a window was found.
    if (w) PostMessageW(w, WM_CLOSE, 0, 0);
    return w ? 0 : 1;
  }

  // The shortcut test creates shell objects, so COM must be up on this thread first. The apartment
  // is single-threaded, the model shell objects expect, and its calls rely on messages being
  // pumped.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  textTests();
  runValueTests();
  windowTests();
  shortcutTest();
  CoUninitialize();
  std::printf("%d checks passed, %d failed; %d tests skipped\n", passed, failed, skipped);
  // Skipped tests do not affect the exit code, so a run under wine can succeed with some of them
  // left out.
  return failed == 0 ? 0 : 1;
}
