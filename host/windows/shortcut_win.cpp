// Gives an existing Start-menu shortcut to this executable the two
// properties that let Windows deliver toast clicks to our class object.
// The shortcut itself is never created here.
#include "desktop_win.h"

#include <objbase.h>
#include <propkey.h>
#include <propvarutil.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

namespace pellix::host::win {
namespace {

// PKEY_AppUserModel_ToastActivatorCLSID: same format ID as the AUMID key, property 26.
const PROPERTYKEY kToastActivatorKey = {{0x9f4c2855, 0x9f79, 0x4b39, {0xa8, 0xd0, 0xe1, 0xd4, 0x2d, 0xe1, 0xd5, 0xf3}},
                                        26};
const PROPERTYKEY kAppIdKey = {{0x9f4c2855, 0x9f79, 0x4b39, {0xa8, 0xd0, 0xe1, 0xd4, 0x2d, 0xe1, 0xd5, 0xf3}}, 5};

}  // namespace

void FixStartMenuShortcut() {
  using Microsoft::WRL::ComPtr;
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAMS, nullptr, SHGFP_TYPE_CURRENT, folder))) return;
  std::wstring path = std::wstring(folder) + L"\\Pellix.lnk";

  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> file;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(link.GetAddressOf()))) ||
      FAILED(link.As(&file)) || FAILED(file->Load(path.c_str(), STGM_READWRITE)))
    return;

  wchar_t target[MAX_PATH] = {};
  if (FAILED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH)) ||
      CompareStringOrdinal(target, -1, desktopState().executablePath.c_str(), -1, TRUE) != CSTR_EQUAL)
    return;

  ComPtr<IPropertyStore> store;
  if (FAILED(link.As(&store))) return;
  PROPVARIANT current;
  PropVariantInit(&current);
  if (SUCCEEDED(store->GetValue(kAppIdKey, &current))) {
    bool ours = current.vt == VT_LPWSTR && current.pwszVal && wcscmp(current.pwszVal, kAppId) == 0;
    PropVariantClear(&current);
    if (ours) return;
  }

  PROPVARIANT id;
  if (FAILED(InitPropVariantFromString(kAppId, &id))) return;
  HRESULT hr = store->SetValue(kAppIdKey, id);
  PropVariantClear(&id);
  if (FAILED(hr)) return;
  PROPVARIANT clsid;
  if (FAILED(InitPropVariantFromCLSID(kActivatorClsid, &clsid))) return;
  hr = store->SetValue(kToastActivatorKey, clsid);
  PropVariantClear(&clsid);
  if (FAILED(hr) || FAILED(store->Commit())) return;
  file->Save(path.c_str(), TRUE);
}

}  // namespace pellix::host::win
