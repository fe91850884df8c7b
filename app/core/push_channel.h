// Binds the push client to the host's "dev.pellix/push" method channel.
// Header-only on purpose: the client core library does not link the engine;
// whoever builds the push client does.
#pragma once

#include "core/channel_host.h"
#include "core/push_client.h"

namespace pellix {

inline constexpr const char* kPushChannel = "dev.pellix/push";

class ChannelPushHost final : public ChannelHost<PushHost> {
 public:
  explicit ChannelPushHost(engine::Messenger& messenger) : ChannelHost(messenger, kPushChannel) {}
};

}  // namespace pellix
