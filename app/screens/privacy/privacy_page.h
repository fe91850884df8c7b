// The privacy page and the consent asked before the first connection
// through a tunnel. The privacy text is the asset "assets/privacy-ru.md" in a
// small block format: blocks split at empty lines, "#" headings.
#pragma once

#include "navigator.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <vector>

namespace pellix::screens {

// One block of the privacy text.
struct PolicyBlock {
  enum Kind { paragraph, title, heading };  // title: 24, heading: 18
  Kind kind = paragraph;
  QString text;
  bool operator==(const PolicyBlock&) const = default;
};

// The text trimmed and split at every pair of line feeds; a block that
// begins with "#" is a heading without the run of "#" and the one space
// after it (kept whole when no space follows).
std::vector<PolicyBlock> policyBlocks(const QString& text);

// The page's text, loaded from the asset once per visit. Made by the view.
class PrivacyText : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool loading READ loading NOTIFY loaded)
  Q_PROPERTY(bool failed READ failed NOTIFY loaded)
  // [{text, html (the text escaped for a rich-text view), kind: "paragraph" |
  // "title" | "heading"}]
  Q_PROPERTY(QVariantList blocks READ blocks NOTIFY loaded)

 public:
  explicit PrivacyText(QObject* parent = nullptr);

  bool loading() const { return _loading; }
  bool failed() const { return _failed; }
  QVariantList blocks() const { return _blocks; }

  // Where the asset is read from; tests point it elsewhere.
  static QString& assetPath();

 Q_SIGNALS:
  void loaded();

 private:
  void _load();
  bool _loading = true;
  bool _failed = false;
  QVariantList _blocks;
};

// The consent dialog's model: the realm's host and two answers.
class ConsentModel : public RouteModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by confirmTunnel")
  Q_PROPERTY(QString host READ host CONSTANT)

 public:
  ConsentModel(QString host, Navigator& navigator, QObject* parent = nullptr);
  const QString& host() const { return _host; }

  Q_INVOKABLE void agree() { finish(true); }
  Q_INVOKABLE void decline() { finish(false); }
  // Opens the privacy page above the dialog, which stays open beneath it.
  Q_INVOKABLE void openPrivacy();

 private:
  QString _host;
  QPointer<Navigator> _navigator;
};

// The consent dialog for the realm `address`: true only when the user agreed.
QCoro::Task<bool> confirmTunnel(Navigator& navigator, QUrl address);

// Pushes the privacy page; ends when it is closed.
QCoro::Task<> openPrivacy(Navigator& navigator);

}  // namespace pellix::screens
