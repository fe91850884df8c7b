// Names and numbers that the host shares with the app module, the shell and
// other copies of itself. Qt-free.
#pragma once

#include <cstdint>
#include <string_view>

namespace pellix::host {

inline constexpr std::string_view kDesktopChannel = "dev.pellix/desktop";
inline constexpr std::string_view kPdfChannel = "dev.pellix.lab/pdf";
inline constexpr std::string_view kPushChannel = "dev.pellix/push";

inline constexpr std::string_view kAppUserModelId = "Pellix.Desktop";
inline constexpr std::string_view kProductName = "Pellix";
inline constexpr std::string_view kNotificationTitle = "Pellix";
inline constexpr std::string_view kNotificationText = "Новое сообщение";
inline constexpr std::string_view kToastGroup = "chat";
inline constexpr std::string_view kBackgroundArgument = "--background";
inline constexpr std::string_view kSettingsUri = "ms-settings:notifications";

// Tray menu texts.
inline constexpr std::string_view kMenuOpen = "Открыть Pellix";
inline constexpr std::string_view kMenuStartup = "Запускать с Windows";
inline constexpr std::string_view kMenuQuit = "Завершить работу";
inline constexpr std::string_view kStartupChangeFailed = "Не удалось изменить автозапуск.";

// A toast lives 10 minutes; shown tags are forgotten after more than 600 s
// without a show.
inline constexpr std::int64_t kToastLifetimeNs = 600'000'000'000;
inline constexpr std::int64_t kForgetTagsAfterNs = 600'000'000'000;

// A second instance looks for the first for 60 rounds of 50 ms.
inline constexpr int kFindInstanceRounds = 60;
inline constexpr int kFindInstancePauseMs = 50;

}  // namespace pellix::host
