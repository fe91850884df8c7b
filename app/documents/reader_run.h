// One run of the reader worker process: feeds the bytes, collects the reply,
// and ends once, on exit, time-out, cancel or a failed start.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QTimer>
#include <chrono>

namespace pellix {

class ReaderRun : public QObject {
  Q_OBJECT

 public:
  enum class End { running, exited, timedOut, cancelled, failed };

  // Largest reply taken from a worker; more is garbage.
  static constexpr qint64 kMaxReply = 512ll << 20;

  ReaderRun(QString program, QString kind, QByteArray bytes, std::chrono::milliseconds limit);
  ~ReaderRun() override;

  void start();
  // Kills the worker at once; `done` follows from the event loop.
  void cancel();

  End end() const { return _end; }
  bool cleanExit() const { return _cleanExit; }
  const QByteArray& reply() const { return _reply; }
  qint64 processId() const { return _process.processId(); }

 signals:
  void done();

 private:
  void finish(End end);
  void stop();

  QString _program;
  QString _kind;
  QByteArray _bytes;
  QProcess _process;
  QTimer _timer;
  QByteArray _reply;
  End _end = End::running;
  bool _cleanExit = false;
};

}  // namespace pellix
