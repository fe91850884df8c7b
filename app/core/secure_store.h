// The per-user secure store: string values by key. Credentials, tunnel
// profiles and push state live here and nowhere else. On Linux the system
// store is the Secret Service; a missing backend is an error, never a
// fallback to a plain file.
#pragma once

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace pellix {

// A platform failure of the secure store (locked, denied, no backend...).
// Not a failure kind: each caller decides what it means.
class SecureStoreError : public std::runtime_error {
 public:
  SecureStoreError(int code, const std::string& what) : std::runtime_error(what), _code(code) {}
  // The keychain library's error code.
  int code() const { return _code; }

 private:
  int _code;
};

class SecureStore {
 public:
  virtual ~SecureStore() = default;

  // The stored text, or none when the key holds nothing. Throws SecureStoreError.
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;

  // Stores `value` under `key`, replacing what was there. Throws SecureStoreError.
  virtual QCoro::Task<> write(QString key, QString value) = 0;

  // Deletes the key; deleting a missing key succeeds. Throws SecureStoreError.
  virtual QCoro::Task<> remove(QString key) = 0;

  // The store of the signed-in desktop user, shared by the whole process.
  static SecureStore& system();
};

// The platform keychain (Secret Service, Keychain, Credential Manager) through
// qtkeychain jobs; every record sits under one service name.
class KeychainStore : public SecureStore {
 public:
  explicit KeychainStore(QString service = QStringLiteral("pellix"));

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<> write(QString key, QString value) override;
  QCoro::Task<> remove(QString key) override;

 private:
  QString _service;
};

// Overwrite a secret's characters before the buffer is released. Only a
// buffer that nobody else shares is wiped, so copies still in use keep their
// text; the last holder wipes it.
void wipe(QString& secret);
void wipe(QByteArray& secret);
void wipe(std::string& secret);

}  // namespace pellix
