// A message's paragraphs as one selectable rich text: quotes as indented
// blocks with a left bar, code blocks on a tinted background, styled runs.
// Links are shown but never opened: activating one only opens the link
// dialog, from which the address can be copied.
//
// The controller builds the text into one QTextDocument (the view's, once
// attached), one block per paragraph, so selection runs across paragraphs;
// the view draws the bars and tints behind the blocks.
#pragma once

#include "clipboard.h"
#include "core/message_content.h"

#include <QColor>
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QString>
#include <QTextCharFormat>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class QTextDocument;

namespace pellix::screens {

// A message's content as a QML value (MessageContent has no empty state).
struct ContentValue {
  std::optional<MessageContent> value;
};

// The block rules of one paragraph, from its quote depth and the previous one.
struct BlockLayout {
  int topMargin = 0;
  int leftMargin = 0;
  int padLeft = 0, padTop = 0, padRight = 0, padBottom = 0;
  std::optional<QColor> background;
  int radius = 0;
  std::optional<QColor> bar;  // 3 pixels on the left
  bool operator==(const BlockLayout&) const = default;
};
BlockLayout blockLayout(const Paragraph& paragraph, const Paragraph* previous, bool dark);

// A run's link: its target resolved against the realm origin, when it is an
// http(s) address with a host and no user information.
std::optional<QUrl> linkTarget(const RunStyle& style, const QUrl& base);

class FormattedMessage : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(FormattedMessageController)
  Q_PROPERTY(QVariant content READ contentValue WRITE setContentValue NOTIFY contentChanged)
  Q_PROPERTY(QUrl base READ base WRITE setBase NOTIFY contentChanged)
  Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize NOTIFY contentChanged)
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY contentChanged)
  Q_PROPERTY(pellix::screens::Clipboard* clipboard READ clipboard WRITE setClipboard NOTIFY clipboardChanged)
  // The link dialog: shown while `dialogLink` is not empty.
  Q_PROPERTY(bool dialogOpen READ dialogOpen NOTIFY dialogChanged)
  Q_PROPERTY(QString dialogLink READ dialogLink NOTIFY dialogChanged)
  // What the view draws behind the quoted and code paragraphs: text
  // positions `start`/`end`, `x`, `padTop`, `padBottom`, `background`,
  // `radius` and `bar` (transparent for none).
  Q_PROPERTY(QVariantList decorations READ decorations NOTIFY decorationsChanged)

 public:
  explicit FormattedMessage(QObject* parent = nullptr);
  ~FormattedMessage() override;

  void setContent(std::optional<MessageContent> content);
  QVariant contentValue() const;
  void setContentValue(const QVariant& value);
  const QUrl& base() const { return _base; }
  void setBase(const QUrl& base);
  double fontSize() const { return _fontSize; }
  void setFontSize(double size);
  bool dark() const { return _dark; }
  void setDark(bool dark);
  Clipboard* clipboard() const { return _clipboard; }
  void setClipboard(Clipboard* clipboard);
  // Tests: what copying does in place of the clipboard.
  void setCopier(std::function<bool(const QString&)> copier) { _copier = std::move(copier); }

  // The view's document; the message is built into it from now on.
  Q_INVOKABLE void attach(QQuickTextDocument* document);
  // Builds the paragraphs into `document` (tests and the attached view).
  void build(QTextDocument& document);
  // Has the view draw the attached text afresh, its formats unchanged. Called
  // after whatever lies behind the text repainted: the software renderer
  // draws struck-through and underline strokes only with fresh text, and
  // would leave them painted over.
  Q_INVOKABLE void redraw();

  // The styled format of one run; a link gets its entry in `links`.
  QTextCharFormat span(const Run& run, bool inPre);

  // A link was activated in the view: opens the dialog for a link this
  // message made; anything else is ignored. Never opens the address.
  Q_INVOKABLE void inspect(const QString& link);
  Q_INVOKABLE void closeLink();
  // Copies the dialog's address and closes the dialog.
  Q_INVOKABLE bool copyLink();
  // Forgets every link of the last build.
  void clearLinks();

  // The links of the built message, by text form, each made once.
  const QHash<QString, QUrl>& links() const { return _links; }
  int linksMade() const { return _linksMade; }
  bool dialogOpen() const { return !_dialogLink.isEmpty(); }
  const QString& dialogLink() const { return _dialogLink; }
  const QVariantList& decorations() const { return _decorations; }

 Q_SIGNALS:
  void contentChanged();
  void clipboardChanged();
  void dialogChanged();
  void decorationsChanged();

 private:
  void _rebuild();
  void _setDecorations(QVariantList decorations);

  std::optional<MessageContent> _content;
  QUrl _base;
  double _fontSize = 15;
  bool _dark = false;
  QPointer<Clipboard> _clipboard;
  std::function<bool(const QString&)> _copier;
  QPointer<QTextDocument> _document;
  QHash<QString, QUrl> _links;
  int _linksMade = 0;
  QString _dialogLink;
  QVariantList _decorations;
};

}  // namespace pellix::screens

Q_DECLARE_METATYPE(pellix::screens::ContentValue)
