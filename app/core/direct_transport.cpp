// Flow of one request: classify and check it (nothing leaves the process when
// it is refused), open it on a client, arm the connect and limit timers, read
// the body in bounded chunks as it arrives, then map status and body. Every
// wait resumes on the UI thread when the reply reports activity; aborting a
// reply (timer, cancel, close) finishes it at once, which ends the wait.
#include "core/direct_transport.h"

#include "core/address.h"
#include "core/answers.h"
#include "core/fault.h"
#include "core/multipart_body.h"
#include "core/scope_exit.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>

#include <coroutine>
#include <utility>

namespace pellix {

namespace {

using nlohmann::json;

// Body caps in bytes: 1 MiB for an avatar, 8 MiB for other REST answers, 64 KiB for the answer to
// an upload.
constexpr qint64 kAvatarCap = 1'048'576;
constexpr qint64 kRestCap = 8'388'608;
constexpr qint64 kUploadAnswerCap = 65'536;
constexpr int kIdleSeconds = 45;
constexpr qint64 kReadBuffer = 256 * 1024;

const QRegularExpression& readReceiptsPath() {
  static const QRegularExpression re(QStringLiteral("^messages/[1-9][0-9]*/read_receipts$"));
  return re;
}

// Ids start with 1 to 9: /api/v1/messages/42 matches, while messages/042, messages/0 and a
// trailing slash do not.
const QRegularExpression& fixedReadPath() {
  static const QRegularExpression re(QStringLiteral("^/api/v1/(users/me/[1-9][0-9]*/topics|messages/[1-9][0-9]*)$"));
  return re;
}

// Compares whole paths, so users/5 is not covered by the entry users. DELETE is decided first and
// accepts events alone; PATCH ends up false.
bool listedPath(const QString& method, const QString& path) {
  static const QStringList listed = {
      QStringLiteral("server_settings"),
      QStringLiteral("fetch_api_key"),
      QStringLiteral("users/me"),
      QStringLiteral("messages"),
      QStringLiteral("register"),
      QStringLiteral("events"),
      QStringLiteral("users"),
      QStringLiteral("users/me/subscriptions"),
      QStringLiteral("streams"),
      QStringLiteral("messages/flags"),
      QStringLiteral("messages/flags/narrow"),
      QStringLiteral("reminders"),
  };
  if (method == u"DELETE") return path == u"events";
  return (method == u"GET" || method == u"POST") && listed.contains(path);
}

// Resumes the awaiting coroutine when the reply has data or has finished.
class ReplyActivity {
 public:
  explicit ReplyActivity(QNetworkReply* reply) : _reply(reply) {}

  // Buffered bytes or a finished reply may bring no further signal, so the coroutine goes on
  // without suspending in these cases. A reply that is gone counts as activity too.
  bool await_ready() const { return !_reply || _reply->bytesAvailable() > 0 || _reply->isFinished(); }

  // The first of the three signals wins. All three connections are cut before resuming, because
  // resuming can destroy this awaiter along with its members, and a second signal would resume the
  // same handle again. The reply is the context object, so the connections end with it.
  void await_suspend(std::coroutine_handle<> waiting) {
    auto resume = [this, waiting]() {
      QObject::disconnect(_onData);
      QObject::disconnect(_onEnd);
      QObject::disconnect(_onHead);
      waiting.resume();
    };
    _onData = QObject::connect(_reply, &QNetworkReply::readyRead, _reply, resume);
    _onHead = QObject::connect(_reply, &QNetworkReply::metaDataChanged, _reply, resume);
    _onEnd = QObject::connect(_reply, &QNetworkReply::finished, _reply, resume);
  }

  void await_resume() const {}

 private:
  QPointer<QNetworkReply> _reply;
  QMetaObject::Connection _onData, _onHead, _onEnd;
};

// How a request's time limit counts: from the start for REST requests;
// from the last byte that moved for transfers, so that a slow transfer that
// keeps moving is not cut off.
enum class LimitCounts { total, withoutProgress };

// Owns one reply for the life of a request: its connect timer and its time
// limit, whether either ran out, whether TLS failed. Aborts and releases the
// reply when the request ends, however it ends.
class ReplyWatch {
 public:
  ReplyWatch(QNetworkReply* reply, std::chrono::milliseconds limit, std::chrono::milliseconds connect,
             LimitCounts counts = LimitCounts::total)
      : _reply(reply) {
    // Bounds what Qt holds unread, so a large body is held back on the connection until the read
    // loops have counted the earlier bytes against their cap.
    reply->setReadBufferSize(kReadBuffer);
    _limit.setSingleShot(true);
    _connect.setSingleShot(true);
    // The flag is set before abort(), since aborting emits finished and can resume the waiting
    // request right away, which then reads the flag to tell a timeout from a broken connection.
    QObject::connect(&_limit, &QTimer::timeout, &_limit, [this] {
      timedOut = true;
      abort();
    });
    if (counts == LimitCounts::withoutProgress) {
      // Restarts the full limit at each sign of movement. With a limit of 60 s, for instance, a
      // transfer of ten minutes survives as long as no gap reaches 60 s.
      auto moved = [this, limit] { _limit.start(limit); };
      QObject::connect(reply, &QNetworkReply::uploadProgress, &_limit, moved);
      QObject::connect(reply, &QNetworkReply::downloadProgress, &_limit, moved);
      QObject::connect(reply, &QNetworkReply::metaDataChanged, &_limit, moved);
    }
    QObject::connect(&_connect, &QTimer::timeout, &_connect, [this] {
      connectTimedOut = true;
      abort();
    });
    // The connect timer covers a new connection up to the finished TLS handshake.
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, &_connect,
                     [this, connect] { _connect.start(connect); });
    QObject::connect(reply, &QNetworkReply::encrypted, &_connect, [this] { _connect.stop(); });
    // Certificate errors are never ignored: noting them is all we do.
    QObject::connect(reply, &QNetworkReply::sslErrors, &_limit, [this] { tlsFailed = true; });
    _limit.start(limit);
  }

  // Stops the timers and cuts their lambdas off the reply first, because abort() below emits
  // signals that could otherwise restart a timer during destruction. The clients do not delete
  // replies automatically, so the reply is released here; deletion is deferred because this can
  // run inside one of the reply's own signals.
  ~ReplyWatch() {
    _limit.stop();
    _connect.stop();
    if (_reply) {
      QObject::disconnect(_reply, nullptr, &_limit, nullptr);
      QObject::disconnect(_reply, nullptr, &_connect, nullptr);
      // A reply that already failed (an HTTP error status) needs no abort:
      // deleting it drops its connection.
      if (!_reply->isFinished() && _reply->error() == QNetworkReply::NoError) _reply->abort();
      _reply->deleteLater();
    }
  }

  ReplyWatch(const ReplyWatch&) = delete;
  ReplyWatch& operator=(const ReplyWatch&) = delete;

  QNetworkReply* reply() const { return _reply; }
  void abort() {
    if (_reply && !_reply->isFinished()) _reply->abort();
  }

  // The HTTP status once the head has arrived, else 0.
  int status() const {
    if (!_reply) return 0;
    const QVariant v = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return v.isValid() ? v.toInt() : 0;
  }

  bool tlsFailure() const { return tlsFailed || (_reply && _reply->error() == QNetworkReply::SslHandshakeFailedError); }

  bool timedOut = false;
  bool connectTimedOut = false;
  bool tlsFailed = false;

 private:
  QPointer<QNetworkReply> _reply;
  QTimer _limit;
  QTimer _connect;
};

// Settings shared by REST calls and transfers. A redirect comes back as its own status instead of
// being followed, so the Authorization header is not carried to another address, and cache, stored
// cookies and cached credentials take no part.
QNetworkRequest baseRequest(const QUrl& address) {
  QNetworkRequest request(address);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, kIdleSeconds);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
  // HTTP/1.1 only: the exact Content-Length streaming of uploads is what we test.
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(kDirectUserAgent));
  request.setTransferTimeout(0);
  return request;
}

void setAuthorization(QNetworkRequest& request, const std::optional<QString>& authorization) {
  if (authorization) request.setRawHeader("Authorization", authorization->toUtf8());
}

// The media type of the reply without parameters, or empty.
QString mediaType(QNetworkReply* reply) {
  const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
  return type.section(u';', 0, 0).trimmed().toLower();
}

// Reads what has arrived; false once the total would pass `cap` (the reply is
// then aborted).
bool takeAvailable(ReplyWatch& watch, QByteArray& body, qint64 cap) {
  // The cap is tested before appending, so this function never grows body past it. With a cap of
  // 65536 and 60000 bytes held, a chunk of 5536 still fits and one of 5537 aborts the reply.
  QNetworkReply* reply = watch.reply();
  while (reply->bytesAvailable() > 0) {
    const QByteArray chunk = reply->read(std::min<qint64>(reply->bytesAvailable(), kReadBuffer));
    if (body.size() + chunk.size() > cap) {
      watch.abort();
      return false;
    }
    body.append(chunk);
  }
  return true;
}

// A REST request's transport failure as a failure kind.
Fault transportFault(const ReplyWatch& watch) {
  if (watch.tlsFailure()) return Fault::certificate;
  return Fault::unavailable;
}

QCoro::Task<json> restExchange(QNetworkAccessManager* client, QUrl address, QByteArray method, std::optional<Form> form,
                               std::optional<QString> authorization, RequestClass kind, std::chrono::milliseconds limit,
                               std::chrono::milliseconds connect) {
  QNetworkRequest request = baseRequest(address);
  request.setRawHeader("Accept", kind == RequestClass::avatar
                                     ? QByteArrayLiteral("image/png,image/jpeg,image/webp,image/gif")
                                     : QByteArrayLiteral("application/json"));
  setAuthorization(request, authorization);

  QByteArray body;
  if (form) {
    body = encodeForm(*form);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
  }
  QNetworkReply* reply =
      form ? client->sendCustomRequest(request, method, body) : client->sendCustomRequest(request, method);
  ReplyWatch watch(reply, limit, connect);

  const qint64 cap = kind == RequestClass::avatar ? kAvatarCap : kRestCap;
  QByteArray answer;
  bool fits = true;
  while (fits) {
    // Reading comes before the finished test, so bytes that arrived together with the end of the
    // reply are still collected.
    fits = takeAvailable(watch, answer, cap);
    if (!fits || reply->isFinished()) break;
    co_await ReplyActivity(reply);
  }

  // An abort also leaves an error on the reply, so the reasons for aborting it here, the cap and
  // the two timers, are tested before the reply's own state.
  if (!fits) throw Fault::malformed;
  if (watch.timedOut || watch.connectTimedOut) throw Fault::unavailable;
  const int status = watch.status();
  if (status == 0) throw transportFault(watch);
  // An error after the head arrived cut the body short.
  if (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied) {
    throw transportFault(watch);
  }

  if (kind == RequestClass::avatar) co_return avatarAnswer(status, mediaType(reply), answer);
  if (kind == RequestClass::push) co_return pushAnswer(status, answer);
  co_return restAnswer(status, answer, address.path(QUrl::FullyEncoded));
}

// Whether the error of a finished transfer is one of its own connection, as
// opposed to an HTTP status that Qt also reports as an error.
bool connectionError(QNetworkReply* reply) {
  // Qt's connection and proxy errors have codes below ContentAccessDenied (201), and errors made
  // from an HTTP status start there: a 404 is ContentNotFoundError, 203, and so does not count as
  // a connection error.
  const auto e = reply->error();
  return e != QNetworkReply::NoError && e < QNetworkReply::ContentAccessDenied;
}

// Lets the transfer abort every reply of its own network client that is
// still running; once the client is gone there is nothing to abort.
void abortRepliesOf(Transfer& transfer, QNetworkAccessManager* client) {
  // The transfer may outlive its client, so the callback holds a guarded pointer, not a raw one.
  // Replies are found as children of the client that created them.
  QPointer<QNetworkAccessManager> guard(client);
  transfer.setAbort([guard] {
    if (!guard) return;
    for (QNetworkReply* reply : guard->findChildren<QNetworkReply*>()) {
      if (!reply->isFinished()) reply->abort();
    }
  });
}

}  // namespace

// The first matching rule decides, and a request that matches none is refused. The path stays
// percent-encoded, so an encoded slash cannot pass for a separator in fixedReadPath(). A query
// rules out the push class, while the other rules look at method and path alone.
RequestClass classifyRequest(const QString& method, const QUrl& address) {
  const QString path = address.path(QUrl::FullyEncoded);
  const QString api = apiPath(address);
  if (method == u"GET" && isAvatarPath(path)) return RequestClass::avatar;
  if (!address.hasQuery() && isPushRequest(api, method)) return RequestClass::push;
  if (((method == u"DELETE" || method == u"PATCH") && matches(messagePath(), api)) ||
      ((method == u"DELETE" || method == u"POST") && matches(reactionPath(), api)) ||
      (method == u"GET" && matches(readReceiptsPath(), api))) {
    return RequestClass::message;
  }
  if (method == u"GET" && matches(fixedReadPath(), path)) return RequestClass::fixedRead;
  if (!api.isEmpty() && listedPath(method, api)) return RequestClass::listed;
  return RequestClass::refused;
}

std::shared_ptr<DirectTransport> DirectTransport::create(QUrl origin, DirectLimits limits) {
  const auto canonical = serverAddress(origin.toString());
  if (!canonical || *canonical != origin) throw Fault::realmMismatch;
  return std::shared_ptr<DirectTransport>(new DirectTransport(std::move(origin), limits));
}

DirectTransport::DirectTransport(QUrl origin, DirectLimits limits) : _origin(std::move(origin)), _limits(limits) {}

DirectTransport::~DirectTransport() {
  close();
  delete _client;
}

// Makes a client that the caller has to look after: _request() keeps one in _client for REST
// calls, while each transfer has its own and hands it to _release(). Replies are not deleted
// automatically because the request still reads their status and error after they finish.
QNetworkAccessManager* DirectTransport::_open() {
  if (_closed) throw Fault::unavailable;
  auto* client = new QNetworkAccessManager();
  client->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  client->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  client->setAutoDeleteReplies(false);
  client->setTransferTimeout(0);
  client->setCookieJar(nullptr);
  return client;
}

// The client leaves _transfers first, so a close() that runs from here on no longer finds it
// there. Its deletion is deferred, as the transfer may be unwinding inside a signal of one of the
// client's own replies.
void DirectTransport::_release(QNetworkAccessManager* client) {
  _transfers.erase(client);
  for (QNetworkReply* reply : client->findChildren<QNetworkReply*>()) {
    if (!reply->isFinished()) reply->abort();
  }
  client->deleteLater();
}

// _closed is set before anything is aborted, so a request that resumes during the loop cannot open
// a new client. The clients are copied to a separate list because a resumed transfer runs
// _release() and erases its client from _transfers, which would upset a loop over that set. A
// second call skips replies that are already finished.
void DirectTransport::close() {
  _closed = true;
  std::vector<QPointer<QNetworkAccessManager>> clients;
  if (_client) clients.emplace_back(_client);
  for (QNetworkAccessManager* c : _transfers) clients.emplace_back(c);
  // Aborting finishes each reply at once, and its request may resume right here.
  for (const auto& client : clients) {
    if (!client) continue;
    const auto replies = client->findChildren<QNetworkReply*>();
    for (const QPointer<QNetworkReply> reply : replies) {
      if (reply && !reply->isFinished()) reply->abort();
    }
  }
}

QCoro::Task<json> DirectTransport::exchange(QUrl address, std::optional<Form> form,
                                            std::optional<QString> authorization) {
  const QByteArray method = form ? QByteArrayLiteral("POST") : QByteArrayLiteral("GET");
  return _request(std::move(address), method, std::move(form), std::move(authorization));
}

QCoro::Task<json> DirectTransport::remove(QUrl address, std::optional<Form> form,
                                          std::optional<QString> authorization) {
  return _request(std::move(address), QByteArrayLiteral("DELETE"), std::move(form), std::move(authorization));
}

QCoro::Task<json> DirectTransport::patch(QUrl address, std::optional<Form> form, std::optional<QString> authorization) {
  return _request(std::move(address), QByteArrayLiteral("PATCH"), std::move(form), std::move(authorization));
}

QCoro::Task<json> DirectTransport::_request(QUrl address, QByteArray method, std::optional<Form> form,
                                            std::optional<QString> authorization) {
  const auto self = shared_from_this();
  const RequestClass kind = classifyRequest(QString::fromLatin1(method), address);
  // Checked before a client is made or the authorization is used: the address must be https on
  // this transport's origin, without user info or fragment, and of a class that is not refused.
  // The caller sees a failed check as Fault::unavailable, the same as a lost connection.
  if (_closed || address.host().isEmpty() || address.scheme() != u"https" || !sameOrigin(address, _origin) ||
      !address.userInfo().isEmpty() || address.hasFragment() || kind == RequestClass::refused) {
    throw Fault::unavailable;
  }
  // The server may hold a GET on events open until something happens, so it takes the poll limit.
  // A DELETE on the same path takes the request limit.
  const std::chrono::milliseconds limit =
      method == "GET" && address.path().endsWith(u"/events") ? _limits.poll : _limits.request;
  if (!_client) _client = _open();

  try {
    // Awaited inside the try instead of handing the task on, or its exceptions would pass these
    // handlers by. A Fault goes through unchanged, JSON errors become malformed and other
    // exceptions unavailable.
    co_return co_await restExchange(_client, std::move(address), std::move(method), std::move(form),
                                    std::move(authorization), kind, limit, _limits.connect);
  } catch (Fault) {
    throw;
  } catch (const nlohmann::json::exception&) {
    throw Fault::malformed;
  } catch (...) {
    throw Fault::unavailable;
  }
}

// ---- downloads ----

QCoro::Task<FileResult> DirectTransport::download(QUrl address, QString authorization, qint64 limit,
                                                  std::shared_ptr<Transfer> transfer) {
  const auto self = shared_from_this();
  if (_closed || !isUploadUri(address, _origin)) throw FileIssue::external;
  if (!transfer) transfer = std::make_shared<Transfer>();

  QNetworkAccessManager* client = _open();
  _transfers.insert(client);
  abortRepliesOf(*transfer, client);
  // Runs on every way out from here, thrown or returned. It is declared after self and so
  // destroyed before it, which means the transport still exists when _release() runs.
  const ScopeExit release([this, client] { _release(client); });

  // A cancel that came before the abort callback was set had no reply to stop, so it is caught
  // here before anything is sent.
  if (transfer->cancelled()) throw FileIssue::cancelled;

  QNetworkRequest request = baseRequest(address);
  request.setRawHeader("Authorization", authorization.toUtf8());
  // An explicit Accept-Encoding also keeps Qt from decompressing by itself, so the declared length
  // and the bytes counted below are the same measure.
  request.setRawHeader("Accept-Encoding", "identity");
  QNetworkReply* reply = client->get(request);
  ReplyWatch watch(reply, _limits.download, _limits.connect, LimitCounts::withoutProgress);

  QByteArray bytes;
  bool headChecked = false;
  for (;;) {
    if (transfer->cancelled()) throw FileIssue::cancelled;
    const int status = watch.status();
    if (status != 0 && status != 200) break;
    if (status == 200 && !headChecked) {
      headChecked = true;
      // Refuse an oversized file before any of its body is read.
      const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
      if (declared.isValid() && declared.toLongLong() > limit) {
        watch.abort();
        throw FileIssue::large;
      }
    }
    // The declared length may be missing, so the bytes are counted here as well. With a limit of
    // 1000, a second chunk of 600 after a first one would make 1200 and is refused, while exactly
    // 1000 passes.
    while (status == 200 && reply->bytesAvailable() > 0) {
      const QByteArray chunk = reply->read(std::min<qint64>(reply->bytesAvailable(), kReadBuffer));
      if (transfer->cancelled()) throw FileIssue::cancelled;
      if (bytes.size() + chunk.size() > limit) {
        watch.abort();
        throw FileIssue::large;
      }
      bytes.append(chunk);
    }
    if (reply->isFinished()) break;
    co_await ReplyActivity(reply);
  }

  // The order matters: a cancel and the time limit both abort the reply, which would otherwise
  // look like a lost connection. A connect timeout has no test of its own; it leaves status 0 and
  // so ends as offline unless TLS failed.
  if (transfer->cancelled()) throw FileIssue::cancelled;
  if (watch.timedOut) throw TransferTimeout();
  const int status = watch.status();
  if (status == 0) {
    if (watch.tlsFailure()) throw Fault::certificate;
    throw FileIssue::offline;
  }
  if (status != 200) throw downloadIssue(status);
  // A 200 whose connection broke midway has a partial body, which must not be returned as the
  // file.
  if (connectionError(reply)) throw FileIssue::offline;
  co_return FileResult{std::move(bytes), mediaType(reply)};
}

// ---- uploads ----

QCoro::Task<json> DirectTransport::upload(PickedFile file, QString authorization, std::shared_ptr<Transfer> transfer,
                                          Progress onProgress) {
  const auto self = shared_from_this();
  if (_closed) throw Fault::unavailable;
  if (!transfer) transfer = std::make_shared<Transfer>();

  const QFileInfo info(file.path);
  if (file.path.isEmpty() || !info.isFile() || info.size() != file.size) throw FileIssue::invalid;
  // The name goes into a quoted header of the part.
  for (QChar c : file.name) {
    // A quote would close the header's quoted value, and a line break (10 or 13, both below 32)
    // would end the header line, so a name like a"b.png is refused.
    if (c.unicode() < 32 || c == u'"' || c == u'\\') throw FileIssue::invalid;
  }
  if (transfer->cancelled()) throw FileIssue::cancelled;

  QNetworkAccessManager* client = _open();
  _transfers.insert(client);
  abortRepliesOf(*transfer, client);
  const ScopeExit release([this, client] { _release(client); });

  const QByteArray boundary = multipartBoundary();
  auto* body = new MultipartBody(multipartHead(boundary, file.name), file.path, file.size, multipartTail(boundary),
                                 transfer, std::move(onProgress));
  if (!body->open(QIODevice::ReadOnly)) {
    delete body;
    throw FileIssue::invalid;
  }

  QUrl address = _origin;
  address.setPath(QStringLiteral("/api/v1/user_uploads"));
  QNetworkRequest request = baseRequest(address);
  request.setRawHeader("Accept", "application/json");
  request.setRawHeader("Authorization", authorization.toUtf8());
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("multipart/form-data; boundary=") + boundary);
  request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
  // Streams from the device instead of loading the upload into memory; for a sequential device
  // this relies on the Content-Length set above.
  request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
  QNetworkReply* reply = client->post(request, body);
  body->setParent(reply);
  // The reply owns the body now, so this pointer turns null if the reply is deleted first.
  const QPointer<MultipartBody> stream(body);
  ReplyWatch watch(reply, _limits.upload, _limits.connect, LimitCounts::withoutProgress);

  QByteArray answer;
  bool fits = true;
  for (;;) {
    const int status = watch.status();
    // Any answer but 200 is mapped without reading its body.
    if (status != 0 && status != 200) break;
    if (status == 200) fits = takeAvailable(watch, answer, kUploadAnswerCap);
    if (!fits || reply->isFinished()) break;
    co_await ReplyActivity(reply);
  }

  // The more specific reasons come first, since a cancel, a timeout or an oversized answer aborts
  // the reply and leaves an error on it that would pass for a transport failure.
  if (transfer->cancelled()) throw FileIssue::cancelled;
  if (stream && stream->failure()) throw *stream->failure();
  if (watch.timedOut) throw TransferTimeout();
  if (!fits) throw Fault::malformed;
  const int status = watch.status();
  if (status == 0) throw transportFault(watch);
  if (status == 200 && connectionError(reply)) throw transportFault(watch);
  // A 200 can arrive before the whole file was read: with sent() at 4096 and a file of 5000 bytes,
  // the upload counts as invalid in spite of the answer.
  if (status == 200 && stream && stream->sent() != file.size) throw FileIssue::invalid;
  co_return uploadAnswer(status, answer);
}

}  // namespace pellix
