// Entry of the "Pellix.Pieces" QML module: the library is static and has
// no plugin, so whoever loads its views calls this once first.
#pragma once

namespace pellix::screens {

// Keeps the module's type registration linked in; call before loading its views.
void registerPieces();

}  // namespace pellix::screens
