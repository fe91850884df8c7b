// Small helpers over the Windows Runtime C ABI.
#pragma once

#include "winrt_abi.h"

#include <roapi.h>
#include <wrl/client.h>

#include <string>

namespace pellix::winrt {

using Microsoft::WRL::ComPtr;

// An owned HSTRING.
class HString {
 public:
  HString() = default;
  explicit HString(const std::wstring& text) {
    // A failed creation leaves null, which Windows Runtime treats as the empty string. The
    // explicit length keeps any embedded null characters.
    if (FAILED(WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &h_))) h_ = nullptr;
  }
  ~HString() {
    if (h_) WindowsDeleteString(h_);
  }
  // A copy would delete the same handle a second time.
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  HSTRING get() const { return h_; }

 private:
  HSTRING h_ = nullptr;
};

template <typename T>
HRESULT activationFactory(const wchar_t* className, ComPtr<T>& out) {
  HString name(className);
  // Whatever out held before is released, and after a failure it is empty.
  return RoGetActivationFactory(name.get(), __uuidof(T), reinterpret_cast<void**>(out.ReleaseAndGetAddressOf()));
}

template <typename T>
HRESULT activateInstance(const wchar_t* className, ComPtr<T>& out) {
  HString name(className);
  ComPtr<IInspectable> object;
  // Activation returns the object as IInspectable; As then asks it for the interface T and returns
  // that query's result.
  HRESULT hr = RoActivateInstance(name.get(), object.GetAddressOf());
  if (FAILED(hr)) return hr;
  return object.As(&out);
}

// Blocks this (pool) thread until the operation ends; S_OK only when it
// completed.
inline HRESULT waitFor(IInspectable* operation) {
  ComPtr<IAsyncInfo> info;
  HRESULT hr = operation->QueryInterface(__uuidof(IAsyncInfo), reinterpret_cast<void**>(info.GetAddressOf()));
  if (FAILED(hr)) return hr;
  for (;;) {
    AsyncStatus status = AsyncStatus::Started;
    hr = info->get_Status(&status);
    if (FAILED(hr)) return hr;
    if (status == AsyncStatus::Completed) return S_OK;
    if (status != AsyncStatus::Started) {
      // Starting from E_FAIL and checking the code again means a canceled or failed operation
      // can't be reported as success, even if get_ErrorCode fails or yields S_OK.
      HRESULT code = E_FAIL;
      info->get_ErrorCode(&code);
      return FAILED(code) ? code : E_FAIL;
    }
    // Started is the only status that gets here; the pause keeps the polling from using a full
    // core.
    Sleep(1);
  }
}

}  // namespace pellix::winrt
