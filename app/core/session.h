// The one signed-in session with one realm. Every request of the client core
// reaches the server through these operations; each checks the request, hands
// it to the route gate and drops a late answer with `stale` when the session
// was cleared or signed in again meanwhile.
#pragma once

#include "core/address.h"
#include "core/fault.h"
#include "core/form.h"
#include "core/route_gate.h"
#include "core/session_types.h"
#include "core/upload_transport.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QtGlobal>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace pellix {

// The named arguments of ZulipSession::api.
struct ApiCall {
  Form query;                // query parameters, encoded like form fields
  std::optional<Form> form;  // a POST body (or the body of a PATCH/DELETE)
  bool patch = false;        // PATCH of a message
  bool remove = false;       // DELETE of events, a message or a reaction
};

// Largest file that `upload` accepts (100 MiB) and largest download limit (50 MiB).
inline constexpr qint64 kMaxUploadBytes = 104'857'600;
inline constexpr qint64 kMaxFileLimit = 52'428'800;

class ZulipSession {
 public:
  // The session reaches the server only through `gate`. Mode starts `direct`.
  explicit ZulipSession(RouteGate gate);
  ~ZulipSession();

  ZulipSession(const ZulipSession&) = delete;
  ZulipSession& operator=(const ZulipSession&) = delete;

  // Discovers the realm at a canonical origin and sets the mode. Throws Fault.
  QCoro::Task<Realm> discover(QUrl origin, RouteMode mode);

  // Signs in with e-mail and password; gives the user id. Throws Fault.
  QCoro::Task<qint64> signIn(QString email, QString password);

  // Identifies again with a stored authorization value; the user must have
  // `userId`. Gives the user id. Throws Fault.
  QCoro::Task<qint64> restore(QString authorization, qint64 userId);

  // A REST call of `path` (relative to /api/v1/, no leading slash). Throws Fault.
  QCoro::Task<nlohmann::json> api(QString path, ApiCall args = {});

  // A call of the push module's endpoint "pellix/push/<name>": GET without a
  // form, POST with one. Throws Fault.
  QCoro::Task<nlohmann::json> push(QString name, std::optional<Form> form = std::nullopt);

  // The absolute avatar address on the realm for a text from the server, or none.
  std::optional<QUrl> avatarUri(const QString& text) const;

  // The image bytes of an avatar address (one that avatarUri gives). Throws Fault.
  QCoro::Task<QByteArray> avatar(QUrl address);

  // Downloads an upload of the realm within `limit` bytes (1 to 50 MiB).
  // Throws FileIssue, Fault or TransferTimeout.
  QCoro::Task<FileResult> file(QUrl address, qint64 limit, std::shared_ptr<Transfer> transfer);

  // Uploads a picked file; `onProgress` gets the bytes sent so far.
  // Throws FileIssue, Fault or TransferTimeout.
  QCoro::Task<nlohmann::json> upload(PickedFile file, std::shared_ptr<Transfer> transfer, Progress onProgress = {});

  // Forgets the realm and the credential; running operations end with `stale`.
  void clear();

  quint64 generation() const;
  RouteMode mode() const;
  const std::optional<Realm>& realm() const;
  const std::optional<QString>& authorization() const;
  const std::optional<QString>& fullName() const;
  std::optional<qint64> userId() const;
  const std::optional<QString>& avatarUrl() const;
  // Realm, authorization and user id are all set.
  bool signedIn() const;
  const RouteGate& gate() const;

  // The shared state that running operations keep alive; not for callers.
  struct State;

 private:
  std::shared_ptr<State> _s;
};

// "Basic " and the standard Base64 of "email:apiKey" in UTF-8.
QString basicAuthorization(const QString& email, const QString& apiKey);

}  // namespace pellix
