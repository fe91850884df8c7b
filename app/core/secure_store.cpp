#include "core/secure_store.h"

#include <QObject>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <cstddef>
#include <memory>

namespace pellix {

namespace {

// Jobs are deleted through the event loop: the finished signal may still be
// on the stack when the awaiting coroutine resumes.
struct JobDeleter {
  void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};
template <typename J>
using JobPtr = std::unique_ptr<J, JobDeleter>;

template <typename J>
JobPtr<J> makeJob(const QString& service, const QString& key) {
  JobPtr<J> job(new J(service));
  job->setAutoDelete(false);
  // Without a working keyring the job must fail, not write a plain file.
  job->setInsecureFallback(false);
  job->setKey(key);
  return job;
}

QCoro::Task<> run(QKeychain::Job* job) {
  job->start();
  co_await qCoro(job, &QKeychain::Job::finished);
}

[[noreturn]] void fail(const QKeychain::Job& job, const char* step) {
  // The library's text names the backend's complaint, never the value.
  throw SecureStoreError(job.error(), std::string("secure store ") + step + ": " + job.errorString().toStdString());
}

// A plain memset may be dropped by the optimiser before a free.
void zero(void* data, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace

SecureStore& SecureStore::system() {
  static KeychainStore store;
  return store;
}

KeychainStore::KeychainStore(QString service) : _service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainStore::read(QString key) {
  auto job = makeJob<QKeychain::ReadPasswordJob>(_service, key);
  co_await run(job.get());
  const auto error = job->error();
  if (error == QKeychain::EntryNotFound) co_return std::nullopt;
  if (error != QKeychain::NoError) fail(*job, "read");
  co_return job->textData();
}

QCoro::Task<> KeychainStore::write(QString key, QString value) {
  auto job = makeJob<QKeychain::WritePasswordJob>(_service, key);
  job->setTextData(value);
  wipe(value);
  co_await run(job.get());
  if (job->error() != QKeychain::NoError) fail(*job, "write");
}

QCoro::Task<> KeychainStore::remove(QString key) {
  auto job = makeJob<QKeychain::DeletePasswordJob>(_service, key);
  co_await run(job.get());
  const auto error = job->error();
  if (error != QKeychain::NoError && error != QKeychain::EntryNotFound) fail(*job, "delete");
}

void wipe(QString& secret) {
  if (!secret.isEmpty() && secret.isDetached()) {
    zero(secret.data(), size_t(secret.size()) * sizeof(QChar));
  }
  secret = QString();
}

void wipe(QByteArray& secret) {
  if (!secret.isEmpty() && secret.isDetached()) zero(secret.data(), size_t(secret.size()));
  secret = QByteArray();
}

void wipe(std::string& secret) {
  if (!secret.empty()) zero(secret.data(), secret.size());
  secret.clear();
  secret.shrink_to_fit();
}

}  // namespace pellix
