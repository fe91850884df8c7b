// The app side of the reader worker: parses one office file in a process of
// its own, off the UI thread, cancellable at any moment.
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>

#include <QCoro/QCoroTask>

#include "core/file_kind.h"
#include "core/transfer.h"
#include "documents/office.h"

namespace pellix {

struct ReaderSetup {
  // The worker program; empty: "pellix-reader" next to the running program.
  QString program;
  // How long the worker may take before the parse counts as too complex.
  std::chrono::milliseconds limit{45'000};
};

// The worker program used when a setup names none.
QString defaultReaderProgram();

// Parses `bytes` as a document of `kind` in a new worker process. Throws a
// FileIssue: the parse's own, `cancelled` when `transfer` was cancelled
// (killing the worker at once), `complex` when the worker did not answer in
// time, `invalid` when it died or answered garbage.
QCoro::Task<Office> readOffice(QByteArray bytes, FileKind kind, std::shared_ptr<Transfer> transfer,
                               ReaderSetup setup = {});

}  // namespace pellix
