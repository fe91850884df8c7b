// The toast route: notifier, document, notification, history.
#include "desktop_win.h"

#include "core/names.h"
#include "win_text.h"
#include "winrt_util.h"

namespace pellix::host::win {

using namespace pellix::winrt;

namespace {

const wchar_t kManagerClass[] = L"Windows.UI.Notifications.ToastNotificationManager";

HRESULT CreateNotifier(ComPtr<IToastNotifier>& notifier) {
  ComPtr<IToastNotificationManagerStatics> manager;
  HRESULT hr = activationFactory(kManagerClass, manager);
  if (FAILED(hr)) return hr;
  HString id(kAppId);
  return manager->CreateToastNotifierWithId(id.get(), notifier.ReleaseAndGetAddressOf());
}

}  // namespace

DesktopPlatform::Toast ShowToast(const std::string& tag) {
  using Toast = DesktopPlatform::Toast;
  ComPtr<IToastNotifier> notifier;
  if (FAILED(CreateNotifier(notifier))) return Toast::failed;
  NotificationSetting setting = NotificationSetting::Enabled;
  if (FAILED(notifier->get_Setting(&setting))) return Toast::failed;
  if (setting != NotificationSetting::Enabled) return Toast::blocked;

  ComPtr<IXmlDocumentIO> io;
  if (FAILED(activateInstance(L"Windows.Data.Xml.Dom.XmlDocument", io))) return Toast::failed;
  HString xml(Utf8ToWide(buildToastXml(tag)));
  ComPtr<IXmlDocument> document;
  if (FAILED(io->LoadXml(xml.get())) || FAILED(io.As(&document))) return Toast::failed;

  ComPtr<IToastNotificationFactory> factory;
  ComPtr<IToastNotification> toast;
  if (FAILED(activationFactory(L"Windows.UI.Notifications.ToastNotification", factory)) ||
      FAILED(factory->CreateToastNotification(document.Get(), toast.GetAddressOf())))
    return Toast::failed;

  ComPtr<IToastNotification2> toast2;
  HString tagText(Utf8ToWide(tag));
  HString group(Utf8ToWide(std::string(kToastGroup)));
  if (FAILED(toast.As(&toast2)) || FAILED(toast2->put_Tag(tagText.get())) || FAILED(toast2->put_Group(group.get())))
    return Toast::failed;

  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  DateTime expires{static_cast<INT64>((static_cast<UINT64>(now.dwHighDateTime) << 32) | now.dwLowDateTime) +
                   kToastLifetimeNs / 100};
  ComPtr<IPropertyValueStatics> values;
  ComPtr<IInspectable> boxed;
  ComPtr<IReferenceDateTime> reference;
  if (FAILED(activationFactory(L"Windows.Foundation.PropertyValue", values)) ||
      FAILED(values->CreateDateTime(expires, boxed.GetAddressOf())) || FAILED(boxed.As(&reference)) ||
      FAILED(toast->put_ExpirationTime(reference.Get())))
    return Toast::failed;

  if (FAILED(notifier->Show(toast.Get()))) return Toast::failed;
  return Toast::shown;
}

void RemoveToasts(const std::string& tag) {
  ComPtr<IToastNotificationManagerStatics2> manager;
  ComPtr<IToastNotificationHistory> history;
  if (FAILED(activationFactory(kManagerClass, manager)) || FAILED(manager->get_History(history.GetAddressOf()))) return;
  HString id(kAppId);
  if (tag.empty()) {
    history->ClearWithId(id.get());
  } else {
    HString tagText(Utf8ToWide(tag));
    HString group(Utf8ToWide(std::string(kToastGroup)));
    history->RemoveGroupedTagWithId(tagText.get(), group.get(), id.get());
  }
}

bool ToastsBlocked(bool* failed) {
  ComPtr<IToastNotifier> notifier;
  NotificationSetting setting = NotificationSetting::Enabled;
  if (FAILED(CreateNotifier(notifier)) || FAILED(notifier->get_Setting(&setting))) {
    *failed = true;
    return false;
  }
  *failed = false;
  return setting != NotificationSetting::Enabled;
}

}  // namespace pellix::host::win
