// A job: the handler checks the call and copies the bytes on the UI thread;
// a pool thread hands them to a render process of its own (pellix-pdf) and
// waits for it, killing it at the time limit; the answer goes back through
// a queued call on a context object of the UI thread, and is dropped when
// that object is gone (the program is shutting down).
//
// One process per job: jobs stay independent as they were on the pool,
// and killing a runaway render takes nothing else with it.
#include "pdf_preview.h"

#include "core/names.h"
#include "core/pdf.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QThreadPool>

#include <chrono>

namespace pellix::host {
namespace {

// An ordinary page renders in well under a second, a page crossed by 30,000
// lines in about 5 s; a document that takes longer is taken as damaged.
constexpr std::chrono::milliseconds kRenderLimit{15'000};

PdfOutcome renderOutOfProcess(const QString& rendererPath, PdfRequest request) {
  QByteArray data(reinterpret_cast<const char*>(request.bytes.data()), qsizetype(request.bytes.size()));
  request.bytes.clear();
  request.bytes.shrink_to_fit();

  const auto deadline = std::chrono::steady_clock::now() + kRenderLimit;
  auto remainingMs = [&deadline] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(std::max<std::int64_t>(1, left.count()));
  };
  QProcess renderer;
  renderer.setStandardErrorFile(QProcess::nullDevice());
  renderer.start(rendererPath, {QString::number(request.index)});
  if (!renderer.waitForStarted(remainingMs())) return {};
  renderer.write(data);
  renderer.closeWriteChannel();
  data = QByteArray();
  if (!renderer.waitForFinished(remainingMs())) {
    renderer.kill();
    renderer.waitForFinished(2000);
    return {};
  }
  if (renderer.exitStatus() != QProcess::NormalExit || renderer.exitCode() != 0) return {};
  const QByteArray reply = renderer.readAllStandardOutput();
  return decodePdfOutcome(engine::Bytes(reply.begin(), reply.end()));
}

class PdfJobs : public QObject {
 public:
  using QObject::QObject;
};

}  // namespace

std::unique_ptr<engine::MethodChannel> installPdfPreview(engine::Messenger& messenger, const QString& rendererPath) {
  auto channel = std::make_unique<engine::MethodChannel>(messenger, std::string(kPdfChannel));
  // Lives as long as the application; replies to it are dropped after.
  auto* context = new PdfJobs(QCoreApplication::instance());
  channel->setMethodCallHandler(
      [context, rendererPath](const engine::MethodCall& call, std::shared_ptr<engine::MethodResult> result) {
        std::optional<PdfRequest> request = acceptPdfCall(call, *result);
        if (!request) return;
        QPointer<PdfJobs> ui(context);
        QThreadPool::globalInstance()->start([ui, result, rendererPath, request = std::move(*request)]() mutable {
          PdfOutcome outcome = renderOutOfProcess(rendererPath, std::move(request));
          if (!ui) return;
          QMetaObject::invokeMethod(
              ui.data(), [result, outcome = std::move(outcome)]() mutable { answerPdf(*result, std::move(outcome)); },
              Qt::QueuedConnection);
        });
      });
  return channel;
}

}  // namespace pellix::host
