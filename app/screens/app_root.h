// The root of the app module: the preferences store, the theme mode, the
// navigator with the connection page as its home, and the shared screen
// services, handed to the root view (Main.qml) as one object.
#pragma once

#include "app_appearance.h"
#include "clipboard.h"
#include "connection/connection_page.h"
#include "connectivity.h"
#include "lifecycle/life_cycle.h"
#include "navigator.h"
#include "snack_bars.h"

#include <QObject>
#include <QSettings>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class QQmlApplicationEngine;

namespace pellix::engine {
class Messenger;
}

namespace pellix::screens {

class TunnelScreens;

class AppRoot : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app entry")
  Q_PROPERTY(pellix::screens::Navigator* navigator READ navigator CONSTANT)
  Q_PROPERTY(pellix::screens::AppAppearance* appearance READ appearance CONSTANT)
  Q_PROPERTY(pellix::screens::ConnectionPage* connection READ connection CONSTANT)
  Q_PROPERTY(pellix::screens::LifeCycle* lifeCycle READ lifeCycle CONSTANT)
  Q_PROPERTY(pellix::screens::Connectivity* connectivity READ connectivity CONSTANT)
  Q_PROPERTY(pellix::screens::Clipboard* clipboard READ clipboard CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)

 public:
  struct Options {
    engine::Messenger* messenger = nullptr;  // null: no host channels
    TunnelScreens* tunnels = nullptr;        // null: the AmneziaWG screens
    SecureStore* store = nullptr;            // null: the system store
  };
  explicit AppRoot(Options options, QObject* parent = nullptr);
  ~AppRoot() override;

  Navigator* navigator() const { return _navigator; }
  AppAppearance* appearance() const { return _appearance; }
  ConnectionPage* connection() const { return _connection; }
  LifeCycle* lifeCycle() const { return _life; }
  Connectivity* connectivity() const { return _connectivity; }
  Clipboard* clipboard() const { return _clipboard; }
  QSettings& preferences() { return _preferences; }
  SessionKit& kit() { return *_kit; }
  QString title() const { return QStringLiteral("Pellix"); }

 private:
  QSettings _preferences;
  Navigator* _navigator;
  AppAppearance* _appearance;
  LifeCycle* _life;
  Connectivity* _connectivity;
  Clipboard* _clipboard;
  std::unique_ptr<TunnelScreens> _tunnels;  // when none were given
  std::shared_ptr<SessionKit> _kit;
  ConnectionPage* _connection;
};

// Prepares the toolkit (style, fonts, Qt's Russian texts) and loads the root
// view into `engine`: a hidden window showing the connection page. Returns 0
// on success. The root lives as long as the engine.
// `extend`, when given, adds what other libraries bring (routes, the
// workspace page) before the root view loads.
int startApp(QQmlApplicationEngine& engine, engine::Messenger* messenger, const QStringList& arguments,
             const std::function<void(AppRoot&)>& extend = {});

// Where the QML files of the module lie.
QUrl screenUrl(const QString& relative);

}  // namespace pellix::screens
