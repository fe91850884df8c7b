#include "pieces.h"

#include <QtGlobal>

extern void qml_register_types_Pellix_Pieces();

namespace pellix::screens {

void registerPieces() {
  // Links the module's type registration into whoever calls this.
  volatile auto registration = &qml_register_types_Pellix_Pieces;
  Q_UNUSED(registration);
}

}  // namespace pellix::screens
