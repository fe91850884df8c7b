// The app's one navigator: a stack of routes (pages and modal dialogs) that
// QML shows and C++ controllers push and await. Every route answers once,
// with a result or with nothing (closed without a choice), and the navigator
// always knows which route is on top, dialogs included.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <qcoro/qcorotask.h>
#include <QtQml/qqmlregistration.h>

#include <coroutine>
#include <memory>
#include <optional>

namespace pellix::screens {

class Navigator;

// Base of every route's controller. `shown` is true from push until the
// route is closed; a controller checks it after every wait.
class RouteModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by controllers")
  Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
  Q_PROPERTY(bool canLeave READ canLeave NOTIFY canLeaveChanged)

 public:
  explicit RouteModel(QObject* parent = nullptr) : QObject(parent) {}
  bool shown() const { return _shown; }
  // False while the back action must do nothing (a task that cannot be left).
  virtual bool canLeave() const { return true; }
  // Offers the back action to the route first (say, to close an inner pane);
  // true when the route used it, so the route stays.
  virtual bool stepBack() { return false; }

  // Closes the route with a result.
  Q_INVOKABLE void finish(const QVariant& result) { Q_EMIT closeRequested(result, true); }
  // The back action: closes the route with nothing, when it can be left.
  Q_INVOKABLE void leave() {
    if (canLeave()) Q_EMIT closeRequested({}, false);
  }

 Q_SIGNALS:
  void closeRequested(const QVariant& result, bool hasResult);
  void shownChanged();
  void canLeaveChanged();

 private:
  friend class Navigator;
  void setShown(bool shown) {
    if (_shown == shown) return;
    _shown = shown;
    Q_EMIT shownChanged();
  }
  bool _shown = false;
};

// A modal question: a title, a text and buttons; the answer is the key of
// the pressed button, nothing when it was closed another way.
class AskModel : public RouteModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by Navigator::ask")
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString text READ text CONSTANT)
  Q_PROPERTY(QVariantList buttons READ buttons CONSTANT)

 public:
  struct Button {
    QString key;
    QString label;
    bool filled = false;
  };
  AskModel(QString title, QString text, QList<Button> buttons, QObject* parent = nullptr);
  const QString& title() const { return _title; }
  const QString& text() const { return _text; }
  // [{key, label, filled}] in the order shown.
  QVariantList buttons() const;
  // For tests and QML: press the button with this key.
  Q_INVOKABLE void press(const QString& key) { finish(key); }

 private:
  QString _title;
  QString _text;
  QList<Button> _buttons;
};

// One entry of the stack, as QML sees it.
class NavRoute : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by Navigator")
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(QUrl page READ page CONSTANT)
  Q_PROPERTY(bool dialog READ dialog CONSTANT)
  Q_PROPERTY(QObject* model READ model CONSTANT)
  Q_PROPERTY(bool covered READ covered NOTIFY coveredChanged)

 public:
  const QString& name() const { return _name; }
  const QUrl& page() const { return _page; }
  bool dialog() const { return _dialog; }
  RouteModel* model() const { return _model; }
  // Another page lies above this one (dialogs do not cover).
  bool covered() const { return _covered; }

 Q_SIGNALS:
  void coveredChanged();

 public:
  // Where a route's answer waits for its pusher.
  struct Slot {
    bool done = false;
    std::optional<QVariant> result;
    std::coroutine_handle<> waiter;
  };

 private:
  friend class Navigator;
  NavRoute(QString name, QUrl page, bool dialog, RouteModel* model, QObject* parent);

  QString _name;
  QUrl _page;
  bool _dialog;
  QPointer<RouteModel> _model;
  bool _covered = false;
  std::shared_ptr<Slot> _slot = std::make_shared<Slot>();
};

class Navigator : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app entry")
  Q_PROPERTY(QString top READ topName NOTIFY topChanged)
  Q_PROPERTY(int depth READ depth NOTIFY topChanged)

 public:
  enum Role { RouteRole = Qt::UserRole + 1 };

  explicit Navigator(QObject* parent = nullptr);
  ~Navigator() override;

  // Names a route and the QML file that shows it.
  void define(const QString& name, const QUrl& page, bool dialog = false);
  bool defined(const QString& name) const { return _pages.contains(name); }

  // Shows the first route (the home page); it cannot be closed.
  void setHome(const QString& name, RouteModel* model);

  // Pushes a route and waits until it closes; takes ownership of `model`.
  // Gives nothing when the route was closed without a result, or at once
  // when the name is not defined.
  QCoro::Task<std::optional<QVariant>> push(QString name, RouteModel* model);

  // A modal question (see AskModel).
  QCoro::Task<std::optional<QString>> ask(QString title, QString text, QList<AskModel::Button> buttons);

  // The back action: closes the top route with nothing when it may be left.
  Q_INVOKABLE bool back();

  // Closes every route above the home page with nothing.
  void closeAll();

  QString topName() const;
  RouteModel* topModel() const;
  NavRoute* topRoute() const { return _stack.isEmpty() ? nullptr : _stack.last(); }
  int depth() const { return _stack.size(); }
  // Is this model's route the topmost one?
  bool isTop(const RouteModel* model) const { return topModel() == model; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 Q_SIGNALS:
  void topChanged();

 private:
  struct Page {
    QUrl url;
    bool dialog = false;
  };
  NavRoute* _add(const QString& name, RouteModel* model);
  void _close(NavRoute* route, std::optional<QVariant> result);
  void _updateCovered();

  QHash<QString, Page> _pages;
  QList<NavRoute*> _stack;
};

// The typed result of a route: nothing when absent or not of type T.
template <typename T>
std::optional<T> resultAs(const std::optional<QVariant>& result) {
  if (!result || result->metaType() != QMetaType::fromType<T>()) return std::nullopt;
  return result->value<T>();
}

}  // namespace pellix::screens
