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

// IUnknown for an object with one interface, which it deletes itself from
// when the last reference goes.
template <class Interface>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == __uuidof(Interface)) {
      *out = static_cast<Interface*>(this);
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

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

class Activator final : public ComObject<INotificationActivationCallback> {
 public:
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
};

class Factory final : public ComObject<IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    Activator* activator = new (std::nothrow) Activator;
    if (!activator) return E_OUTOFMEMORY;
    const HRESULT hr = activator->QueryInterface(iid, out);
    // The creation reference: an activator not handed out goes at once.
    activator->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

}  // namespace

IClassFactory* CreateActivatorFactory() { return new (std::nothrow) Factory; }

}  // namespace pellix::host::win
