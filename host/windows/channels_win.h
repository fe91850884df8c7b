// The push and PDF channels of the Windows host.
#pragma once

#include "engine_view.h"

namespace pellix::host::win {

void InstallPushChannel(HWND window, ChannelMessenger& messenger);
void UninstallPushChannel();
// Registers for the life of the engine; never removed.
void InstallPdfPreview(ChannelMessenger& messenger);

}  // namespace pellix::host::win
