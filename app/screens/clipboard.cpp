/*
 * Reads and writes plain text on the system clipboard, which Qt offers only under a
 * QGuiApplication: with another kind of application or none, copying returns false and reading
 * gives an empty string.
 */
#include "clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace pellix::screens {

bool Clipboard::copy(const QString& text) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  QClipboard* board = QGuiApplication::clipboard();
  if (!board) return false;
  board->setText(text);
  return true;
}

QString Clipboard::text() const {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
  QClipboard* board = QGuiApplication::clipboard();
  return board ? board->text() : QString();
}

}  // namespace pellix::screens
