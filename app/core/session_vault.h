// The stored credential of a realm and route, so that the connection page can
// sign in again without asking. The record lives only in the secure store.
#pragma once

#include "core/secure_store.h"
#include "core/session_types.h"

#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <stdexcept>

namespace pellix {

class ZulipSession;

// A stored credential that is not a JSON object with a text "origin", an
// integer "user" and a text "authorization". Not a failure kind: the
// connection page treats it like a missing record.
class StoredRecordError : public std::runtime_error {
 public:
  StoredRecordError() : std::runtime_error("stored credential is unreadable") {}
};

class SessionVault {
 public:
  SessionVault() = delete;

  // "pellix.lab.session.v1" for the lab origin on the direct route, else
  // "pellix.session.v2.<mode>.<authority>" (the port only when it is not 443).
  static QString key(const QUrl& origin, RouteMode mode);

  // The session has a realm whose origin is in canonical form.
  static bool allowed(const ZulipSession& session);

  // Stores the credential of a signed-in session; called when the user asked
  // to stay signed in. Throws Fault::login for a session that cannot be
  // stored; store failures (SecureStoreError) pass unchanged. The session
  // must outlive the call.
  static QCoro::Task<> save(ZulipSession& session, SecureStore& store = SecureStore::system());

  // Signs a discovered session in again with its stored credential; true when
  // that worked. A refused credential is forgotten. Faults of the session and
  // store failures pass unchanged; an unreadable record throws
  // StoredRecordError. The session must outlive the call.
  static QCoro::Task<bool> restore(ZulipSession& session, SecureStore& store = SecureStore::system());

  // Deletes the credential of an origin and mode. Store failures pass unchanged.
  static QCoro::Task<> forget(QUrl origin, RouteMode mode, SecureStore& store = SecureStore::system());
};

}  // namespace pellix
