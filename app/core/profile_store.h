// The stored tunnel profile of one realm, in the secure store under
// "pellix.awg.v1." and the URL-safe Base64 of the origin. Every failure,
// including a store that does not give back what was written, is `storage`.
#pragma once

#include "core/secure_store.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <optional>

namespace pellix {

// One stored profile record. The profile text is a secret: the last holder
// of its buffer wipes it.
struct ProfileRecord {
  QString origin;                   // the realm origin text
  QString profile;                  // the whole AmneziaWG profile text
  std::optional<QString> name;      // display name, as picked
  std::optional<QString> verified;  // local time of the last successful open

  ProfileRecord() = default;
  ProfileRecord(const ProfileRecord&) = default;
  ProfileRecord(ProfileRecord&&) = default;
  ProfileRecord& operator=(const ProfileRecord&) = default;
  ProfileRecord& operator=(ProfileRecord&&) = default;
  ~ProfileRecord() { wipe(profile); }
};

class ProfileStore {
 public:
  // Made by the tunnel session for its realm origin.
  explicit ProfileStore(QUrl origin, SecureStore& store = SecureStore::system());

  const QUrl& origin() const { return _origin; }

  // The record's key: "pellix.awg.v1." + URL-safe Base64 (padded) of the origin text.
  static QString key(const QUrl& origin);

  // Stores the profile with its name and time of verification, then reads it
  // back. Throws Fault::storage when the store fails or keeps another text.
  QCoro::Task<> write(QString profile, QString name, QDateTime verified);

  // The stored record, or none. Throws Fault::storage for a store failure or a
  // record that is not JSON, names another origin or has no profile text.
  QCoro::Task<std::optional<ProfileRecord>> read();

  // Deletes the record and checks that it is gone; a missing record is
  // success. Throws Fault::storage.
  QCoro::Task<> remove();

  // "2025-03-04T05:06:07.123": extended ISO 8601, local time, no zone, with
  // milliseconds (microseconds are never kept by QDateTime, so never written).
  static QString verifiedText(const QDateTime& time);

  // Reads a "verified" text with 3 or 6 fractional digits (or none); none
  // when it is not such a time.
  static std::optional<QDateTime> parseVerified(const QString& text);

 private:
  QCoro::Task<std::optional<ProfileRecord>> _read();

  QUrl _origin;
  SecureStore* _store;
};

}  // namespace pellix
