// A stand-in app module for the host tests. It loads a hidden window and
// drives the channels from JSON lines on standard input, printing replies
// and the host's own calls as JSON lines on standard output:
//   in:  {"id": 1, "channel": "dev.pellix/desktop", "method": "show", "arg": "..."}
//   out: {"id": 1, "status": "success", "value": true}
//   out: {"incoming": "opened", "channel": "dev.pellix/desktop", "arg": "..."}
// Byte values are {"$bytes": base64}; {"$file": path} sends a file's bytes.
#include "engine/app_entry.h"
#include "engine/method_channel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QSettings>
#include <QSocketNotifier>

#include <cstdio>
#include <map>
#include <unistd.h>

using namespace pellix::engine;

namespace {

// Converts recursively, so lists and maps may nest and may hold the special byte and integer forms
// at any depth.
Value fromJson(const QJsonValue& j) {
  switch (j.type()) {
    case QJsonValue::Bool:
      return j.toBool();
    case QJsonValue::Double: {
      double d = j.toDouble();
      // JSON has one number type but the channel tells integers from doubles: 1 becomes an int32,
      // while 1.5 stays a double.
      if (d == double(std::int32_t(d))) return std::int32_t(d);
      return d;
    }
    case QJsonValue::String:
      return j.toString().toStdString();
    case QJsonValue::Array: {
      List l;
      for (const QJsonValue& v : j.toArray()) l.push_back(fromJson(v));
      return l;
    }
    case QJsonValue::Object: {
      QJsonObject o = j.toObject();
      // The marked forms are tested before the general case, and a match ignores the object's
      // other keys. A map that really contains such a key therefore cannot be sent.
      if (o.contains("$bytes")) {
        QByteArray b = QByteArray::fromBase64(o["$bytes"].toString().toLatin1());
        return Bytes(b.begin(), b.end());
      }
      if (o.contains("$file")) {
        QFile f(o["$file"].toString());
        f.open(QIODevice::ReadOnly);
        QByteArray b = f.readAll();
        return Bytes(b.begin(), b.end());
      }
      // Without this form a small number would arrive as an int32, so it is the way to send an
      // int64 of, say, 1.
      if (o.contains("$int64")) return std::int64_t(o["$int64"].toInteger());
      Map m;
      for (auto it = o.begin(); it != o.end(); ++it) m.push_back({it.key().toStdString(), fromJson(it.value())});
      return m;
    }
    default:
      // Null ends up here, and so does a command without "arg", whose lookup yields an undefined
      // value.
      return Value();
  }
}

// The reverse of fromJson, though not an exact one: both integer kinds are printed as plain
// numbers, so the reader cannot tell them apart. Bytes use the same wrapped form that fromJson
// accepts.
QJsonValue toJson(const Value& v) {
  switch (v.kind()) {
    case Kind::null:
      return QJsonValue::Null;
    case Kind::boolean:
      return *v.asBool();
    case Kind::int32:
      return *v.asInt32();
    case Kind::int64:
      return qint64(*v.asInt64());
    case Kind::float64:
      return *v.asDouble();
    case Kind::string:
      return QString::fromStdString(*v.asString());
    case Kind::bytes: {
      const Bytes& b = *v.asBytes();
      QByteArray raw(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
      return QJsonObject{{"$bytes", QString::fromLatin1(raw.toBase64())}};
    }
    case Kind::list: {
      QJsonArray a;
      for (const Value& item : *v.asList()) a.append(toJson(item));
      return a;
    }
    case Kind::map: {
      QJsonObject o;
      // JSON keys must be strings, so a key of another kind is replaced by its textual
      // description.
      for (const MapEntry& e : *v.asMap())
        o.insert(e.key.asString() ? QString::fromStdString(*e.key.asString()) : QString::fromStdString(describe(e.key)),
                 toJson(e.value));
      return o;
    }
  }
  return {};
}

// Compact form keeps each object on one line, which the line protocol relies on. The flush matters
// because output to a pipe is buffered, and a script waiting for a reply would otherwise see
// nothing.
void emitLine(const QJsonObject& o) {
  QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n";
  std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
  std::fflush(stdout);
}

// Connects the two directions: input lines become calls to the host, and calls from the host
// become output lines. It runs entirely on the Qt event loop, so input is not read until that loop
// is running.
class Driver : public QObject {
 public:
  Driver(Messenger& messenger, QObject* parent)
      : QObject(parent), messenger_(messenger), notifier_(0, QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, &Driver::readInput);
    for (const char* name : {"dev.pellix/desktop", "dev.pellix/push"}) {
      // The name is captured as a pointer, which stays valid because it points to a string
      // literal.
      channel(name).setMethodCallHandler([name](const MethodCall& call, std::shared_ptr<MethodResult> r) {
        emitLine(
            {{"incoming", QString::fromStdString(call.method)}, {"channel", name}, {"arg", toJson(call.arguments)}});
        // Incoming calls are answered at once, so the host is not left waiting for the script.
        r->success();
      });
    }
    // The app module opens the default preferences store, which only
    // works when the host has named the application's maker.
    QSettings preferences;
    preferences.setValue(QStringLiteral("host.probe"), true);
    preferences.sync();
    emitLine({{"preferences", preferences.status() == QSettings::NoError}, {"file", preferences.fileName()}});
    // Printed last, once the handlers are registered and the preferences line is out, so a script
    // can wait for it before sending commands.
    emitLine({{"ready", true}});
  }

 private:
  // Makes a channel on first use and keeps it, so later commands with the same name share one
  // object and the two handlers set in the constructor stay registered.
  MethodChannel& channel(const std::string& name) {
    auto& slot = channels_[name];
    if (!slot) slot = std::make_unique<MethodChannel>(messenger_, name);
    return *slot;
  }

  void readInput() {
    char buf[65536];
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) {
      // At end of input the descriptor remains readable, so a notifier left enabled would fire
      // over and over.
      notifier_.setEnabled(false);
      return;
    }
    // A read may end in the middle of a line. After two commands of which the second is cut short,
    // the first is run and the rest waits here for the next read.
    pending_.append(buf, n);
    int nl;
    while ((nl = pending_.indexOf('\n')) >= 0) {
      QByteArray line = pending_.left(nl);
      pending_.remove(0, nl + 1);
      QJsonObject cmd = QJsonDocument::fromJson(line).object();
      int id = cmd["id"].toInt();
      // The id is copied into the callback because the reply may arrive after other commands have
      // been read; it is what lets the script match replies to requests.
      channel(cmd["channel"].toString().toStdString())
          .invokeMethod(cmd["method"].toString().toStdString(), fromJson(cmd["arg"]), [id](Reply r) {
            QJsonObject out{{"id", id}};
            if (r.ok()) {
              out["status"] = "success";
              out["value"] = toJson(r.value);
            } else if (r.isError()) {
              out["status"] = "error";
              out["code"] = QString::fromStdString(r.error.code);
              out["message"] = QString::fromStdString(r.error.message);
            } else {
              out["status"] = "notImplemented";
            }
            emitLine(out);
          });
    }
  }

  Messenger& messenger_;
  QSocketNotifier notifier_;
  QByteArray pending_;
  std::map<std::string, std::unique_ptr<MethodChannel>> channels_;
};

}  // namespace

extern "C" PELLIX_APP_EXPORT int pellixAppMain(const PellixAppStart* start) {
  // Checked before the other fields are used, as their layout is only known when the version
  // matches.
  if (start->abi != PELLIX_APP_ABI) return 2;
  QJsonArray args;
  for (int i = 0; i < start->argc; ++i) args.append(QString::fromUtf8(start->argv[i]));
  emitLine({{"arguments", args}});
  // Loaded before the driver is made, so the window is set up before "ready" is printed.
  start->engine->loadData(
      "import QtQuick\nimport QtQuick.Window\n"
      "Window { visible: false; width: 320; height: 200; color: \"#f4f6fb\" }");
  // The engine becomes the QObject parent and deletes the driver along with itself.
  new Driver(*start->messenger, start->engine);
  return 0;
}
