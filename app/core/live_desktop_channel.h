// Binds the desktop alerts to the host's "dev.pellix/desktop" method channel.
// Header-only on purpose: the client core library does not link the engine;
// whoever creates the alerts (the composition root, the tests) does.
#pragma once

#include "core/channel_host.h"
#include "core/desktop_alerts.h"

namespace pellix {

inline constexpr const char* kDesktopChannel = "dev.pellix/desktop";

class ChannelDesktopHost final : public ChannelHost<DesktopHost> {
 public:
  explicit ChannelDesktopHost(engine::Messenger& messenger) : ChannelHost(messenger, kDesktopChannel) {}
};

}  // namespace pellix
