/*
 * Keeps a stack of routes whose last entry is on top, serves it to QML as a list model, and lets a
 * coroutine wait for a route's answer. A push adds the route and then suspends on the route's
 * shared slot. A close request from the model, the back action and closeAll all end in _close,
 * which removes the row, fills the slot and queues the resume. Row 0 is the home page, which
 * _close refuses to remove.
 */
#include "navigator.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QtDebug>

namespace pellix::screens {

namespace {

// Resumes the pusher from the event loop, never inside the call that closed
// the route (which may be a QML handler still running).
struct RouteWait {
  explicit RouteWait(std::shared_ptr<NavRoute::Slot> s) : slot(std::move(s)) {}
  std::shared_ptr<NavRoute::Slot> slot;
  // Already true when a handler run by _add closed the route before the wait began; the pusher
  // then goes on without suspending, since nothing would resume it.
  bool await_ready() const noexcept { return slot->done; }
  void await_suspend(std::coroutine_handle<> h) noexcept { slot->waiter = h; }
  std::optional<QVariant> await_resume() const { return slot->result; }
};

}  // namespace

AskModel::AskModel(QString title, QString text, QList<Button> buttons, QObject* parent)
    : RouteModel(parent), _title(std::move(title)), _text(std::move(text)), _buttons(std::move(buttons)) {}

QVariantList AskModel::buttons() const {
  QVariantList out;
  for (const Button& b : _buttons) out.push_back(QVariantMap{{"key", b.key}, {"label", b.label}, {"filled", b.filled}});
  return out;
}

NavRoute::NavRoute(QString name, QUrl page, bool dialog, RouteModel* model, QObject* parent)
    : QObject(parent), _name(std::move(name)), _page(std::move(page)), _dialog(dialog), _model(model) {}

Navigator::Navigator(QObject* parent) : QAbstractListModel(parent) {}

Navigator::~Navigator() {
  // Pushers still waiting learn that their routes closed without a result.
  closeAll();
}

void Navigator::define(const QString& name, const QUrl& page, bool dialog) { _pages.insert(name, {page, dialog}); }

void Navigator::setHome(const QString& name, RouteModel* model) {
  Q_ASSERT(_stack.isEmpty());
  _add(name, model);
}

NavRoute* Navigator::_add(const QString& name, RouteModel* model) {
  const Page page = _pages.value(name);
  auto* route = new NavRoute(name, page.url, page.dialog, model, this);
  // A model that already has a parent keeps it; otherwise it is destroyed together with its route.
  if (model && !model->parent()) model->setParent(route);
  beginInsertRows({}, _stack.size(), _stack.size());
  _stack.push_back(route);
  endInsertRows();
  if (model) {
    model->setShown(true);
    // The route is the connection's context and a child of the navigator, so a queued request is
    // dropped once the route is deleted.
    connect(
        model, &RouteModel::closeRequested, route,
        [this, route](const QVariant& result, bool hasResult) {
          _close(route, hasResult ? std::optional<QVariant>(result) : std::nullopt);
        },
        Qt::QueuedConnection);  // never inside a QML handler of the page being closed
  }
  _updateCovered();
  Q_EMIT topChanged();
  return route;
}

QCoro::Task<std::optional<QVariant>> Navigator::push(QString name, RouteModel* model) {
  if (!_pages.contains(name)) {
    qWarning("navigator: no page for the route %s", qPrintable(name));
    // The model belongs to push even on this path, so the caller must not use it afterwards.
    delete model;
    co_return std::nullopt;
  }
  NavRoute* route = _add(name, model);
  // Held apart from the route, which may already be deleted when the pusher resumes.
  std::shared_ptr<NavRoute::Slot> slot = route->_slot;
  co_return co_await RouteWait(slot);
}

QCoro::Task<std::optional<QString>> Navigator::ask(QString title, QString text, QList<AskModel::Button> buttons) {
  auto answer =
      co_await push(QStringLiteral("ask"), new AskModel(std::move(title), std::move(text), std::move(buttons)));
  // AskModel::press answers with a QString, the exact type resultAs checks for.
  co_return resultAs<QString>(answer);
}

// The first answer wins: a second request that was already queued finds the route off the stack
// and changes nothing.
void Navigator::_close(NavRoute* route, std::optional<QVariant> result) {
  const int row = _stack.indexOf(route);
  if (row <= 0) return;  // not on the stack, or the home page
  beginRemoveRows({}, row, row);
  _stack.removeAt(row);
  endRemoveRows();
  if (RouteModel* model = route->model()) {
    disconnect(model, nullptr, route, nullptr);
    model->setShown(false);
  }
  std::shared_ptr<NavRoute::Slot> slot = route->_slot;
  slot->done = true;
  slot->result = std::move(result);
  if (slot->waiter) {
    // The lambda holds the slot and not the navigator, so the resume does not depend on the
    // navigator still existing, as when its destructor closes the routes.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [slot] {
          if (auto h = std::exchange(slot->waiter, {})) h.resume();
        },
        Qt::QueuedConnection);
  }
  // QML may still be unloading the page: the route and its model go later.
  route->deleteLater();
  _updateCovered();
  Q_EMIT topChanged();
}

// The model is offered the step first, even on the home page. False means that the stack is
// unchanged and the model did not use the step.
bool Navigator::back() {
  if (_stack.isEmpty()) return false;
  RouteModel* model = _stack.last()->model();
  if (model && model->stepBack()) return true;
  if (_stack.size() <= 1) return false;
  if (model && !model->canLeave()) return false;
  _close(_stack.last(), std::nullopt);
  return true;
}

// Asks neither stepBack nor canLeave, so routes that refuse the back action close too.
void Navigator::closeAll() {
  while (_stack.size() > 1) _close(_stack.last(), std::nullopt);
}

// Walks from the top down, and only pages cover what lies below them. With home page, dialog,
// page, dialog from the bottom up, the upper two stay uncovered and the lower two are covered.
void Navigator::_updateCovered() {
  bool pageAbove = false;
  for (int i = _stack.size() - 1; i >= 0; --i) {
    NavRoute* r = _stack[i];
    if (r->_covered != pageAbove) {
      r->_covered = pageAbove;
      Q_EMIT r->coveredChanged();
    }
    if (!r->_dialog) pageAbove = true;
  }
}

QString Navigator::topName() const { return _stack.isEmpty() ? QString() : _stack.last()->name(); }

RouteModel* Navigator::topModel() const { return _stack.isEmpty() ? nullptr : _stack.last()->model(); }

int Navigator::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _stack.size(); }

QVariant Navigator::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= _stack.size() || role != RouteRole) return {};
  return QVariant::fromValue<QObject*>(_stack[index.row()]);
}

QHash<int, QByteArray> Navigator::roleNames() const { return {{RouteRole, "route"}}; }

}  // namespace pellix::screens
