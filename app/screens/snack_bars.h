// The snack-bar host of one screen: one notice at a time, shown for a time
// or, with an action, until it is used or dismissed; later notices either
// wait their turn or replace the one shown.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <deque>
#include <functional>
#include <optional>

namespace pellix::screens {

class SnackBars : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool visible READ visible NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(QString action READ action NOTIFY changed)

 public:
  explicit SnackBars(QObject* parent = nullptr);

  struct Notice {
    QString text;
    int milliseconds = 4000;
    QString action;                  // empty: none
    std::function<void()> onAction;  // called when the action is used
  };

  // Queues a notice; with `replace` it takes the place of the one shown.
  void show(Notice notice, bool replace = false);
  Q_INVOKABLE void show(const QString& text, int milliseconds = 4000) { show(Notice{text, milliseconds, {}, {}}); }
  // Hides the current notice (the next one follows).
  Q_INVOKABLE void dismiss();
  // Uses the current notice's action, then hides it.
  Q_INVOKABLE void trigger();
  // Drops every notice.
  void clear();

  bool visible() const { return _current.has_value(); }
  QString text() const { return _current ? _current->text : QString(); }
  QString action() const { return _current ? _current->action : QString(); }

 Q_SIGNALS:
  void changed();

 private:
  void _next();
  std::optional<Notice> _current;
  std::deque<Notice> _waiting;
  QTimer _timer;
};

}  // namespace pellix::screens
