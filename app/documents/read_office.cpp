/*
 * Runs the reader worker as a child process and turns its reply into an Office or a thrown
 * FileIssue. readOffice creates a ReaderRun, ties the transfer's abort to it, starts it and waits
 * for done. ReaderRun sends the bytes to the worker's input, gathers its output and records one
 * end, whichever comes first. The reply is decoded only after a clean exit.
 */
#include "documents/read_office.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QCoro/QCoroSignal>

#include "core/scope_exit.h"
#include "documents/reader_run.h"
#include "documents/wire.h"

namespace pellix {

QString defaultReaderProgram() {
#if defined(_WIN32)
  const QString name = QStringLiteral("pellix-reader.exe");
#else
  const QString name = QStringLiteral("pellix-reader");
#endif
  return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

ReaderRun::ReaderRun(QString program, QString kind, QByteArray bytes, std::chrono::milliseconds limit)
    : _program(std::move(program)), _kind(std::move(kind)), _bytes(std::move(bytes)) {
  _timer.setSingleShot(true);
  _timer.setInterval(limit);
  connect(&_timer, &QTimer::timeout, this, [this] { finish(End::timedOut); });
  _process.setProcessChannelMode(QProcess::SeparateChannels);
  _process.setStandardErrorFile(QProcess::nullDevice());
  connect(&_process, &QProcess::readyReadStandardOutput, this, [this] {
    _reply += _process.readAllStandardOutput();
    // An oversized reply is dropped at once and the worker killed, so the buffer stops growing.
    if (_reply.size() > kMaxReply) {
      _reply.clear();
      finish(End::failed);
    }
  });
  connect(&_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
    // Output may still be waiting when the process ends; the size is checked again because this
    // can push it over.
    _reply += _process.readAllStandardOutput();
    _cleanExit = status == QProcess::NormalExit && code == 0 && _reply.size() <= kMaxReply;
    finish(End::exited);
  });
  connect(&_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    // A failed start brings no finished signal. After a crash finished does follow, so other
    // errors are left to it.
    if (error == QProcess::FailedToStart) finish(End::failed);
  });
}

ReaderRun::~ReaderRun() { stop(); }

void ReaderRun::start() {
  _timer.start();
  _process.start(_program, {_kind});
  // A failed start can be reported from inside the call above, leaving no process to write to.
  if (_end != End::running) return;
  // The worker gets its own copy of the bytes; ours go once written.
  _process.write(_bytes);
  // The worker reads its input to the end, so it would keep waiting if the channel stayed open.
  _process.closeWriteChannel();
  _bytes.clear();
}

void ReaderRun::cancel() { finish(End::cancelled); }

void ReaderRun::finish(End end) {
  // The first end wins. After a normal exit the timer may still fire, and its call stops here.
  if (_end != End::running) return;
  _end = end;
  if (end != End::exited) stop();
  // Never resume the waiting caller from inside a signal of ours or from the
  // cancelling code's stack.
  QMetaObject::invokeMethod(this, &ReaderRun::done, Qt::QueuedConnection);
}

void ReaderRun::stop() {
  _timer.stop();
  if (_process.state() != QProcess::NotRunning) {
    // Disconnected first, so the kill does not come back as a finished or error signal.
    _process.disconnect(this);
    _process.kill();
    _process.waitForFinished(2000);
  }
}

QCoro::Task<Office> readOffice(QByteArray bytes, FileKind kind, std::shared_ptr<Transfer> transfer, ReaderSetup setup) {
  if (transfer->cancelled()) throw FileIssue::cancelled;
  if (bytes.isEmpty() || static_cast<size_t>(bytes.size()) > Office::kMaxBytes) throw FileIssue::large;
  if (kind != FileKind::docx && kind != FileKind::xlsx && kind != FileKind::doc && kind != FileKind::xls) {
    throw FileIssue::unsupported;
  }

  const QString program = setup.program.isEmpty() ? defaultReaderProgram() : setup.program;
  auto run = std::make_unique<ReaderRun>(program, QString::fromLatin1(fileKindName(kind).data()), std::move(bytes),
                                         setup.limit);
  // The abort callback holds no ownership; the pointer turns null once the run is destroyed.
  QPointer<ReaderRun> guard(run.get());
  transfer->setAbort([guard] {
    if (guard) guard->cancel();
  });
  // Every way out clears the abort and kills the worker (run's destructor).
  const ScopeExit clearAbort([t = transfer.get()] { t->clearAbort(); });
  // Catches a cancel that came before the abort was in place.
  if (transfer->cancelled()) throw FileIssue::cancelled;

  run->start();
  // finish queues done, so even an end reached inside start is signalled after this wait has
  // connected.
  co_await qCoro(run.get(), &ReaderRun::done);

  if (transfer->cancelled()) throw FileIssue::cancelled;
  switch (run->end()) {
    case ReaderRun::End::timedOut:
      throw FileIssue::complex;
    case ReaderRun::End::cancelled:
      throw FileIssue::cancelled;
    case ReaderRun::End::exited:
      // A crash, a nonzero exit code or an oversized reply falls through to invalid.
      if (run->cleanExit()) break;
      [[fallthrough]];
    default:
      throw FileIssue::invalid;
  }

  const QByteArray& reply = run->reply();
  auto result = OfficeWire::decode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(reply.constData()), static_cast<size_t>(reply.size())));
  if (auto* issue = std::get_if<FileIssue>(&result)) throw *issue;
  co_return std::move(std::get<Office>(result));
}

}  // namespace pellix
