// The appearance sheet: accent colour, chat background, bubble shape and
// text size of the chat look, with a live preview. It answers with the
// chosen look ("Применить ко всем чатам") or with nothing ("Закрыть", or
// dismissed); it stores nothing itself.
#pragma once

#include "core/property_group.h"
#include "look.h"
#include "navigator.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <optional>

namespace pellix::screens {

class AppAppearance;

class AppearanceSheet : public RouteModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by chooseLook")
  // The look being edited.
  Q_PROPERTY(int accent READ accent NOTIFY lookChanged)
  Q_PROPERTY(int wallpaper READ wallpaper NOTIFY lookChanged)
  Q_PROPERTY(int textSize READ textSize NOTIFY lookChanged)
  Q_PROPERTY(int shape READ shape NOTIFY lookChanged)
  Q_PROPERTY(bool dark READ dark NOTIFY previewChanged)
  // Colours of the look under the palette in force.
  Q_PROPERTY(QColor accentColor READ accentColor NOTIFY previewChanged)
  Q_PROPERTY(QColor bubbleColor READ bubbleColor NOTIFY previewChanged)
  Q_PROPERTY(QColor buttonColor READ buttonColor NOTIFY previewChanged)
  Q_PROPERTY(QColor sheetColor READ sheetColor NOTIFY previewChanged)
  Q_PROPERTY(QColor mutedColor READ mutedColor NOTIFY previewChanged)
  Q_PROPERTY(QColor dividerColor READ dividerColor NOTIFY previewChanged)
  // The preview's two bubbles: {fill, border, topLeft, topRight, bottomRight, bottomLeft}.
  Q_PROPERTY(QVariantMap ownBubble READ ownBubble NOTIFY previewChanged)
  Q_PROPERTY(QVariantMap otherBubble READ otherBubble NOTIFY previewChanged)
  Q_PROPERTY(QString sender READ sender CONSTANT)
  // Layout inputs from the view, and what they give.
  Q_PROPERTY(double textScale READ textScale WRITE setTextScale NOTIFY layoutChanged)
  Q_PROPERTY(double availableHeight READ availableHeight WRITE setAvailableHeight NOTIFY layoutChanged)
  Q_PROPERTY(bool largeText READ largeText NOTIFY layoutChanged)
  Q_PROPERTY(bool pinned READ pinned NOTIFY layoutChanged)
  // The four sections: [{title, columns, kind, tiles: [...]}]; see sections().
  Q_PROPERTY(QVariantList sections READ sections NOTIFY sectionsChanged)

 public:
  explicit AppearanceSheet(Look look, AppAppearance* appearance = nullptr, QObject* parent = nullptr);

  const Look& look() const { return _look; }
  int accent() const { return _look.accent; }
  int wallpaper() const { return _look.wallpaper; }
  int textSize() const { return _look.textSize; }
  int shape() const { return static_cast<int>(_look.shape); }
  bool dark() const { return tones().dark; }
  Tones tones() const;

  QColor accentColor() const { return _look.accentColor(tones()); }
  QColor bubbleColor() const { return _look.bubble(tones()); }
  QColor buttonColor() const { return _look.buttonColor(); }
  QColor sheetColor() const { return tones().sheet; }
  QColor mutedColor() const { return tones().muted; }
  QColor dividerColor() const { return tones().divider; }
  QVariantMap ownBubble() const;
  QVariantMap otherBubble() const;
  // The demonstration person of the preview's other bubble.
  QString sender() const;

  // The system's text scaling, from its UI font against the normal desktop
  // size (9 pt, 12 px at 96 dpi): what the sheet starts with.
  static double systemTextScale(const QFont& font);
  double textScale() const { return _textScale; }
  void setTextScale(double scale);
  double availableHeight() const { return _availableHeight; }
  void setAvailableHeight(double height);
  // Size 15 scaled past 18.
  bool largeText() const { return 15 * _textScale > 18; }
  // Header and preview stay put while the controls scroll.
  bool pinned() const { return _availableHeight >= 500 && !largeText(); }

  // Each section: title, columns, kind ("accent", "wallpaper", "shape",
  // "size") and its tiles. A tile: value, label (empty: no caption),
  // selected, round, border (colour), check ("white", "badge" or ""), plus
  // per kind: color (accent), accent and kind (wallpaper), fill and corners
  // (shape), fill (size).
  QVariantList sections() const;

  // Each choice makes a copy of the look with one field changed.
  Q_INVOKABLE void chooseAccent(int index);
  Q_INVOKABLE void chooseWallpaper(int index);
  Q_INVOKABLE void chooseShape(int index);
  Q_INVOKABLE void chooseTextSize(int size);
  // A tile of a section by its kind and value.
  Q_INVOKABLE void chooseTile(const QString& kind, int value);
  // "Сбросить оформление": the default look; nothing is stored.
  Q_INVOKABLE void reset();
  // "Применить ко всем чатам": closes with the look.
  Q_INVOKABLE void apply();
  // "Закрыть": closes with nothing.
  Q_INVOKABLE void dismiss() { leave(); }

  void choose(Look look);

 Q_SIGNALS:
  // The four choices of the look.
  void lookChanged();
  // The preview's colours and bubbles (a choice or a theme change).
  void previewChanged();
  void layoutChanged();
  void sectionsChanged();

 private:
  // Emits the look, preview and sections signals of what moved.
  void _publish();

  Look _look;
  QPointer<AppAppearance> _appearance;
  double _textScale = 1;
  double _availableHeight = 800;
  PropertyGroup<Look> _lookGroup;
  PropertyGroup<bool, QColor, QColor, QColor, QColor, QColor, QColor, QVariantMap, QVariantMap> _preview;
};

// The route name of the sheet (a dialog route drawn over the page below).
inline constexpr const char* kAppearanceRoute = "appearanceSheet";

// Opens the appearance sheet on `navigator` with `look`; the chosen look, or
// nothing when it was closed without applying.
QCoro::Task<std::optional<Look>> chooseLook(Navigator& navigator, Look look, AppAppearance* appearance = nullptr);

}  // namespace pellix::screens

Q_DECLARE_METATYPE(pellix::screens::Look)
