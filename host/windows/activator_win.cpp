// The class object that Windows calls when a toast is clicked. It may run
// on any thread: it only stores the tag under the lock and posts a message.
#include "desktop_win.h"

#include "core/desktop.h"
#include "win_text.h"
#include "winrt_abi.h"

#include <atomic>

namespace pellix::host::win {
namespace {

using pellix::winrt::INotificationActivationCallback;
using pellix::winrt::NOTIFICATION_USER_INPUT_DATA;

class Activator final : public INotificationActivationCallback {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == __uuidof(INotificationActivationCallback)) {
      *out = static_cast<INotificationActivationCallback*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Activate(LPCWSTR appId, LPCWSTR invokedArgs, const NOTIFICATION_USER_INPUT_DATA*,
                                     ULONG) override {
    if (!appId || wcscmp(appId, kAppId) != 0 || !invokedArgs || wcslen(invokedArgs) != 16) return S_OK;
    std::string tag = WideToUtf8(invokedArgs);
    if (!isValidNotificationTag(tag)) return S_OK;
    DesktopState& s = desktopState();
    std::lock_guard<std::mutex> lock(s.activationLock);
    if (s.activationWindow) {
      s.pendingActivationTag = std::move(tag);
      PostMessageW(s.activationWindow, ActivationMessage, 0, 0);
    }
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    Activator* activator = new (std::nothrow) Activator;
    if (!activator) return E_OUTOFMEMORY;
    if (out) *out = nullptr;
    HRESULT hr = E_NOINTERFACE;
    if (out && (iid == IID_IUnknown || iid == __uuidof(INotificationActivationCallback))) {
      *out = static_cast<INotificationActivationCallback*>(activator);
      activator->AddRef();
      hr = S_OK;
    }
    // The creation reference: an activator not handed out goes at once.
    activator->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace

IClassFactory* CreateActivatorFactory() { return new (std::nothrow) Factory; }

}  // namespace pellix::host::win
