// A generic Qt plugin for the walk test only. Loaded into pellix through
// QT_QPA_GENERIC_PLUGINS=walkprobe, it listens on the local socket named by
// PELLIX_WALK_PROBE and answers each line it reads with one JSON line: the
// windows and the scene rectangle of every named Qt Quick item and popup.
// The test uses it to find where to click and which pixels to read; what the
// window shows is judged from the pixels.
#include <QGenericPlugin>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

QJsonObject rectOf(const QRectF& r) { return {{"x", r.x()}, {"y", r.y()}, {"w", r.width()}, {"h", r.height()}}; }

void addItem(QJsonArray& out, QQuickItem* item, const QString& name) {
  QJsonObject o = rectOf(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())));
  o["name"] = name;
  o["visible"] = item->isVisible();
  o["enabled"] = item->isEnabled();
  o["opacity"] = item->opacity();
  o["type"] = QString::fromLatin1(item->metaObject()->className());
  const QVariant text = item->property("text");
  if (text.typeId() == QMetaType::QString) o["text"] = text.toString();
  out.append(o);
}

// Popups are QObjects beside the item tree; their item is the parent of
// their content item.
void addPopup(QJsonArray& out, QObject* popup) {
  auto* content = popup->property("contentItem").value<QQuickItem*>();
  QQuickItem* item = content ? content->parentItem() : nullptr;
  if (!item) return;
  QJsonObject o = rectOf(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())));
  o["name"] = popup->objectName();
  o["visible"] = popup->property("visible").toBool() && item->isVisible();
  o["opacity"] = item->opacity();
  o["type"] = QString::fromLatin1(popup->metaObject()->className());
  out.append(o);
}

void walk(QJsonArray& out, QQuickItem* item) {
  if (!item->objectName().isEmpty()) addItem(out, item, item->objectName());
  for (QObject* child : item->children()) {
    if (!child->isWidgetType() && !qobject_cast<QQuickItem*>(child) && child->inherits("QQuickPopup"))
      addPopup(out, child);
  }
  for (QQuickItem* child : item->childItems()) walk(out, child);
}

QByteArray dump() {
  QJsonArray windows;
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    auto* quick = qobject_cast<QQuickWindow*>(w);
    if (!quick) continue;
    QJsonArray items;
    walk(items, quick->contentItem());
    QJsonObject o = rectOf(quick->geometry());
    o["visible"] = quick->isVisible();
    o["title"] = quick->title();
    o["items"] = items;
    windows.append(o);
  }
  return QJsonDocument(QJsonObject{{"windows", windows}}).toJson(QJsonDocument::Compact) + '\n';
}

class Probe : public QObject {
 public:
  explicit Probe(const QString& path) {
    QLocalServer::removeServer(path);
    _server.listen(path);
    connect(&_server, &QLocalServer::newConnection, this, [this] {
      while (QLocalSocket* socket = _server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, socket, [socket] {
          while (socket->canReadLine()) {
            socket->readLine();
            socket->write(dump());
          }
        });
      }
    });
  }

 private:
  QLocalServer _server;
};

}  // namespace

class WalkProbePlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "walkprobe.json")

 public:
  QObject* create(const QString& key, const QString&) override {
    const QString path = qEnvironmentVariable("PELLIX_WALK_PROBE");
    if (key.compare(QLatin1String("walkprobe"), Qt::CaseInsensitive) != 0 || path.isEmpty()) return nullptr;
    return new Probe(path);
  }
};

#include "probe.moc"
