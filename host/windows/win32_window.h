// The generic top-level window and the main window that hosts the engine.
#pragma once

#include "engine_view.h"

#include <windows.h>

#include <memory>
#include <string>

namespace pellix::host::win {

class Win32Window {
 public:
  Win32Window();
  virtual ~Win32Window();

  // Creates the window (hidden) and its content; origin and size are in
  // logical pixels, scaled by the monitor's DPI.
  bool OpenWindow(const std::wstring& title, POINT origin, SIZE size);
  void CloseWindow();
  void ShowWindowNormal();
  void EmbedChild(HWND content);
  HWND NativeHandle() const { return window_handle_; }
  RECT ClientArea() const;
  void SetQuitWhenClosed(bool quit) { quit_on_close_ = quit; }

  static LRESULT CALLBACK StaticWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 protected:
  virtual LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  virtual bool OnCreate() { return true; }
  virtual void OnWindowDestroyed() {}

 private:
  HWND window_handle_ = nullptr;
  HWND child_content_ = nullptr;
  bool quit_on_close_ = false;
  static int window_count;
  static bool class_registered;
};

// Reads "AppsUseLightTheme" and sets the title bar's dark mode to match.
void ApplySystemTheme(HWND window);

class HostWindow : public Win32Window {
 public:
  explicit HostWindow(EngineProject project);
  ~HostWindow() override;

 protected:
  LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override;
  bool OnCreate() override;
  void OnWindowDestroyed() override;

 private:
  EngineProject project_;
  std::unique_ptr<ViewController> view_controller_;
};

}  // namespace pellix::host::win
