/*
 * Builds the app's shared services and brings up the QML scene on them. startApp sets style,
 * locale, translations and fonts first, then creates an AppRoot owned by the engine, lets `extend`
 * add to it, and loads the main view with that root as its `root` property. AppRoot's constructor
 * works in order of need: tunnel screens, session kit, routes, then the connection page, which
 * becomes the navigator's home. The page's startUp runs once, after the window has shown a frame.
 */
#include "app_root.h"
#include "tunnel_screens.h"
#include "vpn/awg_tunnel_screens.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTranslator>

namespace pellix::screens {

namespace {

// The icon font and colour emoji, installed as system packages.
QString loadFonts() {
  const QStringList emoji = {QStringLiteral("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf")};
  for (const QString& path : emoji)
    if (QFile::exists(path)) QFontDatabase::addApplicationFont(path);
  const QStringList icons = {
      QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"),
      QStringLiteral("/usr/share/fonts/opentype/material-design-icons-iconfont/MaterialIcons-Regular.otf")};
  // The first file that exists and yields a family wins. One that fails to register gives a
  // negative id, hence no families, and the loop tries the next; with none left the result is
  // empty.
  for (const QString& path : icons) {
    if (!QFile::exists(path)) continue;
    const int id = QFontDatabase::addApplicationFont(path);
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (!families.isEmpty()) return families.first();
  }
  return {};
}

// Qt's own Russian texts for the standard controls (context menus, dialogs).
void loadQtTranslations() {
  static bool loaded = false;
  if (loaded || !QCoreApplication::instance()) return;
  // Set only after the check for an application, so a call made too early does not use up the
  // single attempt.
  loaded = true;
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  for (const char* name : {"qtbase_ru", "qtdeclarative_ru"}) {
    // Qt keeps just a pointer to an installed translator, so the application owns it; one that
    // fails to load is deleted at once.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QLatin1String(name), dir))
      QCoreApplication::installTranslator(translator);
    else
      delete translator;
  }
}

}  // namespace

QUrl screenUrl(const QString& relative) { return QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Screens/") + relative); }

AppRoot::AppRoot(Options options, QObject* parent)
    : QObject(parent),
      _navigator(new Navigator(this)),
      _appearance(new AppAppearance(_preferences, this)),
      _life(new LifeCycle(this)),
      _connectivity(new Connectivity(this)),
      _clipboard(new Clipboard(this)) {
  SecureStore& store = options.store ? *options.store : SecureStore::system();
  TunnelScreens* tunnels = options.tunnels;
  if (!tunnels) {
    // Only screens made here are kept in _tunnels and get their routes defined here; screens
    // passed in through the options are merely pointed to.
    _tunnels = std::make_unique<AwgTunnelScreens>(store);
    tunnels = _tunnels.get();
    defineTunnelRoutes(*_navigator);
  }
  _kit = std::make_shared<SessionKit>(_preferences, store, tunnels, options.messenger);
  _navigator->define(QStringLiteral("connection"), screenUrl(QStringLiteral("connection/qml/ConnectionView.qml")));
  _navigator->define(QStringLiteral("signIn"), screenUrl(QStringLiteral("signin/qml/SignInView.qml")));
  _navigator->define(QStringLiteral("ask"), screenUrl(QStringLiteral("qml/AskDialog.qml")), true);
  _connection = new ConnectionPage(_kit, *_navigator, _life);
  _navigator->setHome(QStringLiteral("connection"), _connection);
}

AppRoot::~AppRoot() {
  // Waiting pushers learn that their routes closed; the home page goes with the navigator.
  _navigator->closeAll();
}

int startApp(QQmlApplicationEngine& engine, engine::Messenger* messenger, const QStringList& arguments,
             const std::function<void(AppRoot&)>& extend) {
  Q_UNUSED(arguments);
  // Qt Quick Controls picks its style when its QML is first loaded, so this has to come before
  // engine.load.
  QQuickStyle::setStyle(QStringLiteral("Material"));
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  loadQtTranslations();
  const QString iconFont = loadFonts();

  auto* root = new AppRoot(AppRoot::Options{messenger, nullptr, nullptr}, &engine);
  // iconFont is a CONSTANT property with no change signal, so it must hold its value before the
  // view binds to it.
  root->appearance()->setIconFont(iconFont);
  if (extend) extend(*root);
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  // Initial properties reach only root objects created by a later load.
  engine.setInitialProperties({{QStringLiteral("root"), QVariant::fromValue(root)}});
  engine.load(screenUrl(QStringLiteral("qml/Main.qml")));
  // A failed load shows only as an empty list of root objects. That case, and a first root that is
  // not a window, both return 2.
  const QList<QObject*> roots = engine.rootObjects();
  auto* window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
  if (!window) return 2;
  root->lifeCycle()->watch(window);
  // Automatic connection waits for the first frame.
  QObject::connect(
      window, &QQuickWindow::frameSwapped, root->connection(), [c = root->connection()] { c->startUp(); },
      Qt::SingleShotConnection);
  return 0;
}

}  // namespace pellix::screens
