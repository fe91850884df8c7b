// The direct route against the test chat server over real TLS. Runs inside
// tests/tools/netns-run, where chat.pellix.test is loopback and only the
// test CA is trusted.
#include "core/direct_transport.h"
#include "core/route_gate.h"
#include "core/session.h"

#include "chat_server.h"
#include "server_session.h"
#include "run_task.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace pellix {
namespace {

using nlohmann::json;
using testing::Received;
using testing::runTask;
using testing::TestChatServer;
using testing::thrownBy;
using namespace std::chrono_literals;

// Adds an address builder, a sign-in that leaves an empty request log and temporary files to the
// base fixture. The tests below act either through `session` or one level lower on `transport`,
// and judge the outcome by the result or exception and by what `server` recorded.
class DirectRoute : public testing::OnTestServer {
 protected:
  // Works on a copy of `origin`, so scheme, host and port stay those of the test server. Only the
  // path is set; a query has to be added with setQuery, as a '?' in `path` would count as part of
  // the path.
  QUrl at(const QString& path) const {
    QUrl url = origin;
    url.setPath(path);
    return url;
  }

  // Signs in and forgets the sign-in's requests.
  void signIn() {
    // The qualified name matters: this method hides the base one, and a bare call would recurse.
    OnTestServer::signIn();
    // Tests that count requests after signing in rely on the log starting at zero here.
    server->reset();
  }

  // A local file of `size` random bytes.
  QString makeFile(const QString& name, qint64 size, QByteArray* content = nullptr) {
    QByteArray bytes(size, '\0');
    // bounded(256) gives 0 to 255, so zero bytes and line breaks can occur and the content is
    // truly binary.
    for (qint64 i = 0; i < size; ++i) bytes[i] = char(QRandomGenerator::global()->bounded(256));
    const QString path = dir.filePath(name);
    QFile file(path);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a string. The QFile is local, so the data is flushed and closed before the caller uses the
    // path.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    if (content) *content = bytes;
    return path;
  }

  // Removed with its content when the fixture is destroyed. GoogleTest builds a new fixture for
  // each test, so the same file name in two tests never clashes.
  QTemporaryDir dir;
};

TEST_F(DirectRoute, DiscoverSignInRestoreAndCall) {
  const Realm realm = runTask(session->discover(origin, RouteMode::direct));
  EXPECT_EQ(realm.origin, origin);
  EXPECT_TRUE(realm.passwordLogin);

  EXPECT_EQ(runTask(session->signIn(server->email(), server->password())), server->userId());
  // The credential is built from the e-mail and the API key, not from the password that was typed.
  const QString authorization = basicAuthorization(server->email(), server->apiKey());
  EXPECT_EQ(session->authorization(), authorization);
  EXPECT_EQ(session->fullName(), QStringLiteral("Яго Тестов"));

  const std::vector<Received> seen = server->requests();
  // ASSERT, since the checks below index up to seen[2]. One request came from discover and two
  // from signIn: fetching the key, then asking who it belongs to.
  ASSERT_EQ(seen.size(), 3u);
  for (const Received& r : seen) {
    EXPECT_EQ(r.header(QStringLiteral("User-Agent")), QStringLiteral("Pellix/0.9.1 (windows)")) << r.path.toStdString();
    EXPECT_EQ(r.header(QStringLiteral("Accept")), QStringLiteral("application/json"));
  }
  EXPECT_EQ(seen[0].method, QStringLiteral("GET"));
  EXPECT_EQ(seen[0].path, QStringLiteral("/api/v1/server_settings"));
  // No credential exists yet at discovery, and the key request carries the password in its body,
  // so neither may have an Authorization header. Only the third request does.
  EXPECT_FALSE(seen[0].header(QStringLiteral("Authorization")).has_value());

  EXPECT_EQ(seen[1].method, QStringLiteral("POST"));
  EXPECT_EQ(seen[1].path, QStringLiteral("/api/v1/fetch_api_key"));
  // The expected body is built by hand and compared as bytes. Percent-encoding turns the '@' of an
  // address into %40, and likewise keeps a '&' or '=' in the password from splitting the form.
  const QByteArray form = "username=" + QUrl::toPercentEncoding(server->email()) +
                          "&password=" + QUrl::toPercentEncoding(server->password());
  EXPECT_EQ(seen[1].body, form);
  EXPECT_EQ(seen[1].header(QStringLiteral("Content-Type")), QStringLiteral("application/x-www-form-urlencoded"));
  EXPECT_EQ(seen[1].header(QStringLiteral("Content-Length")), QString::number(form.size()));
  EXPECT_FALSE(seen[1].header(QStringLiteral("Authorization")).has_value());

  EXPECT_EQ(seen[2].path, QStringLiteral("/api/v1/users/me"));
  EXPECT_EQ(seen[2].header(QStringLiteral("Authorization")), authorization);

  // A new session restores from the stored credential.
  ZulipSession again(RouteGate::direct(transport));
  // The new session shares the transport but none of the first session's state, so it discovers
  // the realm before restoring.
  runTask(again.discover(origin, RouteMode::direct));
  EXPECT_EQ(runTask(again.restore(authorization, server->userId())), server->userId());
  // The key is still valid here. Only the expected user id is off by one, so restore must compare
  // the id the server reports with the stored one and treat a difference as a failed login.
  EXPECT_EQ(thrownBy<Fault>(again.restore(authorization, server->userId() + 1)), Fault::login);
  // A refused key: 401 with a Basic challenge, which is never answered.
  EXPECT_EQ(
      thrownBy<Fault>(again.restore(basicAuthorization(server->email(), QStringLiteral("nope")), server->userId())),
      Fault::login);
  // The first restore on this session succeeded, so this also shows that a failed restore ends the
  // signed-in state.
  EXPECT_FALSE(again.signedIn());

  // An allowed API call, with its query encoded like a form.
  server->reset();
  ApiCall query;
  query.query = {{QStringLiteral("q"), QStringLiteral("a b/ц")}};
  const json me = runTask(session->api(QStringLiteral("users/me"), query));
  EXPECT_EQ(me["user_id"], server->userId());
  const auto call = server->requests();
  ASSERT_EQ(call.size(), 1u);
  // The space becomes '+', the slash %2F, and the Cyrillic letter its two UTF-8 bytes D1 86.
  EXPECT_EQ(call[0].query, QStringLiteral("q=a+b%2F%D1%86"));
}

TEST_F(DirectRoute, AvatarImage) {
  signIn();
  // ASSERT guards the dereference on the next line; the same holds for `address` below.
  ASSERT_TRUE(session->avatarUrl().has_value());
  const auto address = session->avatarUri(*session->avatarUrl());
  ASSERT_TRUE(address.has_value());
  const QByteArray image = runTask(session->avatar(*address));
  // The eight-byte PNG signature. The hex escape \x89 ends at 'P', which is not a hex digit, so
  // the literal holds the intended bytes.
  EXPECT_TRUE(image.startsWith("\x89PNG\r\n\x1a\n"));
  const auto seen = server->requests();
  ASSERT_EQ(seen.size(), 1u);
  // The version query of the avatar address has to survive the conversion to a URL and reach the
  // server.
  EXPECT_EQ(seen[0].query, QStringLiteral("version=1"));
  EXPECT_EQ(seen[0].header(QStringLiteral("Accept")), QStringLiteral("image/png,image/jpeg,image/webp,image/gif"));
}

TEST_F(DirectRoute, RedirectIsNotFollowed) {
  // The redirect points back at this same server, so following it would show up as a second
  // recorded request. The count of one below rules that out.
  server->addSwitch({{"path", "/api/v1/server_settings"},
                     {"status", 302},
                     {"headers", {{"Location", server->origin().toStdString() + "/api/v1/users/me"}}}});
  EXPECT_EQ(thrownBy<Fault>(session->discover(origin, RouteMode::direct)), Fault::realmMismatch);
  EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(DirectRoute, RefusedRequestsSendNothing) {
  // Takes the task by value and moves it on, because a QCoro task can't be copied.
  const auto refused = [&](QCoro::Task<json> task) { return thrownBy<Fault>(std::move(task)); };
  // users/me itself is allowed, as the sign-in test shows, but a longer path below it is not. The
  // prefix alone doesn't open a path.
  EXPECT_EQ(refused(transport->exchange(at(QStringLiteral("/api/v1/users/me/alert_words")), {}, {})),
            Fault::unavailable);
  EXPECT_EQ(refused(transport->patch(at(QStringLiteral("/api/v1/messages/5/reactions")), Form{}, {})),
            Fault::unavailable);
  // The same path that may be read with exchange is refused for remove, so the method counts as
  // well as the path.
  EXPECT_EQ(refused(transport->remove(at(QStringLiteral("/api/v1/users/me")), {}, {})), Fault::unavailable);
  EXPECT_EQ(
      refused(transport->exchange(QUrl(QStringLiteral("https://other.pellix.test/api/v1/server_settings")), {}, {})),
      Fault::unavailable);
  // Host and path are allowed in this case and the next, so only the user name, and then the
  // fragment, can cause the refusal.
  QUrl withUser = at(QStringLiteral("/api/v1/server_settings"));
  withUser.setUserName(QStringLiteral("x"));
  EXPECT_EQ(refused(transport->exchange(withUser, {}, {})), Fault::unavailable);
  QUrl withFragment = at(QStringLiteral("/api/v1/server_settings"));
  withFragment.setFragment(QStringLiteral("f"));
  EXPECT_EQ(refused(transport->exchange(withFragment, {}, {})), Fault::unavailable);
  // Fault::unavailable is also what a failed connection gives, so the fault alone proves little.
  // The empty log shows that nothing reached this server.
  EXPECT_TRUE(server->requests().empty());

  // The allowed forms of the same paths do go out.
  EXPECT_NO_THROW(runTask(transport->exchange(at(QStringLiteral("/api/v1/server_settings")), {}, {})));
  // Also shows that the log does record such requests, so the empty list above means something.
  EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(DirectRoute, StatusesAndBodies) {
  const QString path = QStringLiteral("/api/v1/server_settings");
  // One scripted answer and the fault it must turn into. The path is filled in by the loop, as it
  // is the same for each case.
  struct Case {
    json spec;
    Fault fault;
  };
  // The two HTML cases differ only in status: 502 is unavailable whatever the body, while 200
  // promises JSON and is malformed. For the 400 the error code in the body decides. The size case
  // is 8 * 1024 * 1024 + 1, one byte over the cap.
  const Case cases[] = {
      {{{"status", 401}, {"body", "{\"result\":\"error\",\"code\":\"UNAUTHORIZED\"}"}}, Fault::login},
      {{{"status", 429}, {"body", "{\"result\":\"error\",\"code\":\"RATE_LIMIT_HIT\"}"}}, Fault::rate},
      {{{"status", 502}, {"html", true}}, Fault::unavailable},
      {{{"status", 200}, {"html", true}}, Fault::malformed},
      {{{"status", 400}, {"body", "{\"result\":\"error\",\"code\":\"BAD_EVENT_QUEUE_ID\"}"}}, Fault::queue},
      {{{"status", 200}, {"size", 8'388'609}}, Fault::malformed},
      // 100,000 levels in 200 KB: refused, not walked.
      {{{"status", 200},
        {"body", "{\"result\":\"success\",\"x\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}"}},
       Fault::malformed},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters because the nested case alone would print about 200 KB.
    SCOPED_TRACE(c.spec.dump().substr(0, 80));
    server->reset();
    // A copy, since the table is const and the path still has to be added.
    json spec = c.spec;
    spec["path"] = path.toStdString();
    server->addSwitch(spec);
    EXPECT_EQ(thrownBy<Fault>(transport->exchange(at(path), {}, {})), c.fault);
  }

  // Exactly at the cap is fine.
  server->reset();
  server->addSwitch({{"path", path.toStdString()}, {"size", 8'388'608}});
  const json big = runTask(transport->exchange(at(path), {}, {}));
  EXPECT_EQ(big["result"], "success");
}

TEST_F(DirectRoute, SlowBodyStillArrives) {
  const QString path = QStringLiteral("/api/v1/server_settings");
  // 4000 bytes in pieces of 500 make eight pieces, so the JSON has to be put together from several
  // reads before it is parsed.
  server->addSwitch({{"path", path.toStdString()}, {"size", 4000}, {"drip", 500}});
  EXPECT_EQ(runTask(transport->exchange(at(path), {}, {}))["result"], "success");
}

TEST_F(DirectRoute, UntrustedCertificate) {
  const QUrl untrusted(server->untrustedOrigin());
  // A transport is created for one origin, so the fixture's own can't be used for this address.
  auto other = DirectTransport::create(untrusted);
  QUrl address = untrusted;
  address.setPath(QStringLiteral("/api/v1/server_settings"));
  EXPECT_EQ(thrownBy<Fault>(other->exchange(address, {}, {})), Fault::certificate);
  // The port tells the two listeners apart. No request recorded for the untrusted one means the
  // handshake failed before any HTTP was sent.
  for (const Received& r : server->requests()) EXPECT_NE(r.port, untrusted.port());
}

TEST_F(DirectRoute, ConnectTimeOut) {
  // A server that accepts the connection and never answers the TLS
  // handshake is given up after the 10 s connect limit, well before the
  // request's own 18 s.
  const QUrl silent(server->silentOrigin());
  auto other = DirectTransport::create(silent);
  QUrl address = silent;
  address.setPath(QStringLiteral("/api/v1/server_settings"));
  // The 16 s lies between the two limits: enough for the connect limit of 10 s, too short for the
  // 18 s request limit to be what ended the call.
  EXPECT_EQ(thrownBy<Fault>(other->exchange(address, {}, {}), 16s), Fault::unavailable);
}

// The limits, shortened so that each fires within about a second.
TEST_F(DirectRoute, RequestsAreLimitedInTotal) {
  DirectLimits limits;
  // The values are spaced so that 0.8 s is too long for a plain request but fits a poll: 0.4 < 0.8
  // < 1.5.
  limits.request = 400ms;
  limits.poll = 1500ms;
  auto quick = DirectTransport::create(origin, limits);
  const QString settings = QStringLiteral("/api/v1/server_settings");
  // "times" of 1 uses this answer up, so the next request gets the switch added after it.
  server->addSwitch({{"path", settings.toStdString()}, {"delay", 0.8}, {"times", 1}});
  EXPECT_EQ(thrownBy<Fault>(quick->exchange(at(settings), {}, {})), Fault::unavailable);
  // A REST answer that keeps arriving gets no more time: 1 s of pieces.
  server->addSwitch({{"path", settings.toStdString()}, {"size", 4000}, {"drip", 200}, {"times", 1}});
  EXPECT_EQ(thrownBy<Fault>(quick->exchange(at(settings), {}, {})), Fault::unavailable);

  // The long poll has a limit of its own.
  QUrl poll = at(QStringLiteral("/api/v1/events"));
  poll.setQuery(QStringLiteral("queue_id=q&last_event_id=-1"));
  // The same 0.8 s that failed for the settings passes here, so the events path must have been
  // given the poll limit. The 2 s of the next switch exceed that one too.
  server->addSwitch({{"path", "/api/v1/events"}, {"size", 100}, {"delay", 0.8}, {"times", 1}});
  EXPECT_EQ(runTask(quick->exchange(poll, {}, {}))["result"], "success");
  server->addSwitch({{"path", "/api/v1/events"}, {"size", 100}, {"delay", 2.0}, {"times", 1}});
  EXPECT_EQ(thrownBy<Fault>(quick->exchange(poll, {}, {})), Fault::unavailable);
}

// A transfer is given up after its limit without progress, but one that
// keeps moving runs as long as it needs.
TEST_F(DirectRoute, TransfersAreLimitedByTimeWithoutProgress) {
  signIn();
  DirectLimits limits;
  limits.download = 500ms;
  limits.upload = 1s;
  auto quick = DirectTransport::create(origin, limits);
  const QString authorization = *session->authorization();

  const QString path = QStringLiteral("/user_uploads/2/ab/cd/slow.bin");
  // 30 pieces 50 ms apart: 1.5 s in all, three times the limit.
  server->addSwitch({{"path", path.toStdString()},
                     {"content_type", "application/octet-stream"},
                     {"size", 6000},
                     {"drip", 200},
                     {"times", 1}});
  // Declared outside the macro so that the size can still be checked after it.
  FileResult slow;
  EXPECT_NO_THROW(slow = runTask(quick->download(at(path), authorization, 6000, std::make_shared<Transfer>())));
  EXPECT_EQ(slow.bytes.size(), 6000);
  // Silent after the head for twice the limit.
  server->addSwitch({{"path", path.toStdString()},
                     {"content_type", "application/octet-stream"},
                     {"size", 6000},
                     {"hold", 1.0},
                     {"times", 1}});
  // This expiry is a class of its own, not a Fault or FileIssue value, so the test uses
  // EXPECT_THROW instead of thrownBy.
  EXPECT_THROW(runTask(quick->download(at(path), authorization, 6000, std::make_shared<Transfer>())), TransferTimeout);

  // The server reads the body slowly, so the upload moves for about 2 s,
  // twice its limit.
  const qint64 size = 32 * 1024 * 1024;
  const QString file = dir.filePath(QStringLiteral("slow.bin"));
  {
    // The inner block closes the file before the upload opens it. resize gives it its length
    // without writing 32 MiB, as the content doesn't matter here.
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_TRUE(out.resize(size));
  }
  const PickedFile picked{QStringLiteral("slow.bin"), file, size};
  server->addSwitch({{"path", "/api/v1/user_uploads"}, {"read_drip", 800 * 1024}, {"times", 1}});
  json answer;
  EXPECT_NO_THROW(answer = runTask(quick->upload(picked, authorization, std::make_shared<Transfer>(), {})));
  EXPECT_TRUE(answer.contains("url")) << answer.dump();
  // Everything sent, then a server that takes twice the limit to answer.
  const QString small = makeFile(QStringLiteral("small.bin"), 1000);
  server->addSwitch({{"path", "/api/v1/user_uploads"}, {"size", 100}, {"delay", 2.0}, {"times", 1}});
  EXPECT_THROW(runTask(quick->upload(PickedFile{QStringLiteral("small.bin"), small, 1000}, authorization,
                                     std::make_shared<Transfer>(), {})),
               TransferTimeout);
}

TEST_F(DirectRoute, MultipartUploadIsByteExact) {
  signIn();
  QByteArray content;
  // An odd size, so the last piece is a short one for any even buffer size.
  const qint64 size = 300'001;
  const QString path = makeFile(QStringLiteral("отчёт 1.bin"), size, &content);
  std::vector<qint64> progress;
  json answer;
  // Faults and file issues are enums, which GoogleTest would report only as an unknown exception.
  // The catches print their names instead.
  try {
    answer = runTask(session->upload(PickedFile{QStringLiteral("отчёт 1.bin"), path, size},
                                     std::make_shared<Transfer>(), [&](qint64 sent) { progress.push_back(sent); }));
  } catch (Fault f) {
    FAIL() << toString(f);
  } catch (FileIssue i) {
    FAIL() << toString(i);
  }
  ASSERT_TRUE(answer.contains("url"));
  ASSERT_FALSE(progress.empty());
  // Progress counts bytes of the file, not of the request: it ends at 300,001 although the
  // multipart body is longer by its headers and boundaries.
  EXPECT_EQ(progress.back(), size);
  // Reports may repeat a value but never go back.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

  const auto seen = server->requests();
  ASSERT_EQ(seen.size(), 1u);
  const Received& r = seen[0];
  EXPECT_EQ(r.path, QStringLiteral("/api/v1/user_uploads"));
  const QString type = r.header(QStringLiteral("Content-Type")).value_or(QString());
  ASSERT_TRUE(type.startsWith(QStringLiteral("multipart/form-data; boundary=Pellix")));
  const QByteArray boundary = type.mid(type.indexOf(u'=') + 1).toLatin1();
  // The fixed prefix "Pellix" has 6 characters and 32 more follow it.
  EXPECT_EQ(boundary.size(), 6 + 32);
  // The whole body is rebuilt here, with the file name as raw UTF-8, not percent-encoded. The CRLF
  // after the content belongs to the closing boundary, not to the file.
  const QByteArray expected =
      "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"filename\"; filename=\"" +
      QStringLiteral("отчёт 1.bin").toUtf8() + "\"\r\n" + "Content-Type: application/octet-stream\r\n\r\n" + content +
      "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(r.body.size(), expected.size());
  // EXPECT_TRUE on the comparison rather than EXPECT_EQ, so that a mismatch doesn't print 300 KB.
  // The size check before it gives the useful hint.
  EXPECT_TRUE(r.body == expected);
  EXPECT_EQ(r.header(QStringLiteral("Content-Length")), QString::number(expected.size()));
  EXPECT_EQ(r.header(QStringLiteral("Authorization")), session->authorization());

  // The stored upload downloads again byte for byte.
  const QUrl link = origin.resolved(QUrl(QString::fromStdString(answer["url"].get<std::string>())));
  FileResult got;
  try {
    // The limit equals the exact file size, so this passes only if the limit is inclusive.
    got = runTask(session->file(link, size, std::make_shared<Transfer>()));
  } catch (Fault f) {
    FAIL() << toString(f) << link.toString().toStdString();
  } catch (FileIssue i) {
    FAIL() << toString(i) << link.toString().toStdString();
  }
  EXPECT_TRUE(got.bytes == content);
  EXPECT_EQ(got.mime, QStringLiteral("application/octet-stream"));
  const auto download = server->requests().back();
  // Asks for no compression, so that the bytes received and their declared length are those of the
  // file itself.
  EXPECT_EQ(download.header(QStringLiteral("Accept-Encoding")), QStringLiteral("identity"));
  EXPECT_EQ(download.header(QStringLiteral("Authorization")), session->authorization());
}

TEST_F(DirectRoute, UploadOfChangedFileSendsNothing) {
  signIn();
  const QString path = makeFile(QStringLiteral("a.txt"), 10);
  // The file has 10 bytes but was picked with 11. The size noted at picking is checked against the
  // file before anything goes out, so the log stays empty.
  EXPECT_EQ(
      thrownBy<FileIssue>(session->upload(PickedFile{QStringLiteral("a.txt"), path, 11}, std::make_shared<Transfer>())),
      FileIssue::invalid);
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(DirectRoute, UploadAnswers) {
  signIn();
  const QString path = makeFile(QStringLiteral("a.txt"), 10);
  const PickedFile file{QStringLiteral("a.txt"), path, 10};
  // The HTML body can't be parsed as an API answer, so the status 413 alone must lead to
  // FileIssue::large.
  server->addSwitch({{"path", "/api/v1/user_uploads"}, {"status", 413}, {"times", 1}, {"html", true}});
  EXPECT_EQ(thrownBy<FileIssue>(session->upload(file, std::make_shared<Transfer>())), FileIssue::large);
  // 65,537 is 64 * 1024 + 1. The answer to an upload is refused at a far smaller size than the 8
  // MiB allowed for other API answers.
  server->addSwitch({{"path", "/api/v1/user_uploads"}, {"status", 200}, {"times", 1}, {"size", 65'537}});
  EXPECT_EQ(thrownBy<Fault>(session->upload(file, std::make_shared<Transfer>())), Fault::malformed);
  // Must stay the last case: a 401 signs the session out, and further uploads would have no
  // credential.
  server->addSwitch({{"path", "/api/v1/user_uploads"}, {"status", 401}, {"times", 1}});
  EXPECT_EQ(thrownBy<Fault>(session->upload(file, std::make_shared<Transfer>())), Fault::login);
  EXPECT_FALSE(session->signedIn());
}

TEST_F(DirectRoute, DownloadOverLimitFailsBeforeTheBody) {
  signIn();
  const QString path = QStringLiteral("/user_uploads/2/ab/cd/big.bin");
  // The head announces one byte more than the limit; the body would only
  // follow a minute later, so only the declared length can end this early.
  server->addSwitch(
      {{"path", path.toStdString()}, {"content_type", "application/octet-stream"}, {"size", 1001}, {"hold", 60}});
  // The 20 s are well under the 60 s hold, so waiting for the body can't make this pass.
  EXPECT_EQ(thrownBy<FileIssue>(session->file(at(path), 1000, std::make_shared<Transfer>()), 20s), FileIssue::large);

  // Without a declared length the running total stops it.
  server->reset();
  server->addSwitch({{"path", path.toStdString()}, {"content_type", "application/octet-stream"}, {"size", 1001}});
  EXPECT_EQ(
      thrownBy<FileIssue>(transport->download(at(path), *session->authorization(), 1000, std::make_shared<Transfer>())),
      FileIssue::large);
  // Exactly at the limit passes.
  EXPECT_EQ(runTask(transport->download(at(path), *session->authorization(), 1001, std::make_shared<Transfer>()))
                .bytes.size(),
            1001);
}

TEST_F(DirectRoute, DownloadStatuses) {
  signIn();
  const QString path = QStringLiteral("/user_uploads/2/ab/cd/gone.pdf");
  // No switch is set for this path, so this is the server's own answer for a file it doesn't have.
  EXPECT_EQ(thrownBy<FileIssue>(session->file(at(path), 1000, std::make_shared<Transfer>())), FileIssue::missing);
  server->addSwitch(
      {{"path", path.toStdString()}, {"status", 302}, {"headers", {{"Location", "https://x.example.org/"}}}});
  EXPECT_EQ(thrownBy<FileIssue>(session->file(at(path), 1000, std::make_shared<Transfer>())), FileIssue::external);
  // One request for each of the two calls: the redirect was reported, not followed.
  EXPECT_EQ(server->requests().size(), 2u);
  EXPECT_EQ(thrownBy<FileIssue>(transport->download(QUrl(QStringLiteral("https://chat.pellix.test/avatar/1.png")),
                                                    *session->authorization(), 10, std::make_shared<Transfer>())),
            FileIssue::external);
}

TEST_F(DirectRoute, CancelledTransfers) {
  signIn();
  // A download whose body trickles in is cancelled half-way.
  const QString path = QStringLiteral("/user_uploads/2/ab/cd/slow.bin");
  // 200,000 bytes in pieces of 1000 are 200 pieces, some 10 s at 50 ms each, so the cancel after
  // 300 ms lands well inside the body.
  server->addSwitch(
      {{"path", path.toStdString()}, {"content_type", "application/octet-stream"}, {"size", 200'000}, {"drip", 1000}});
  auto download = std::make_shared<Transfer>();
  // The lambda holds its own shared pointer, so the Transfer is alive whenever the timer fires. It
  // fires from the event loop that runs while the next line waits.
  QTimer::singleShot(300ms, [download] { download->cancel(); });
  EXPECT_EQ(thrownBy<FileIssue>(session->file(at(path), 1'000'000, download)), FileIssue::cancelled);
  // Once the download has ended, the Transfer must not keep its abort hook, which would refer to a
  // finished request.
  EXPECT_FALSE(download->hasAbort());

  // An upload cancelled from its first progress report.
  const qint64 size = 8'000'000;
  const QString file = makeFile(QStringLiteral("big.bin"), size);
  auto upload = std::make_shared<Transfer>();
  qint64 last = 0;
  EXPECT_EQ(thrownBy<FileIssue>(session->upload(PickedFile{QStringLiteral("big.bin"), file, size}, upload,
                                                [&](qint64 sent) {
                                                  last = sent;
                                                  upload->cancel();
                                                })),
            FileIssue::cancelled);
  // The last report is below the full size, so the cancel stopped the upload rather than arriving
  // after everything was sent.
  EXPECT_LT(last, size);
  // Cancelling is not a login failure; unlike the 401 above it leaves the session signed in.
  EXPECT_TRUE(session->signedIn());

  // A transfer cancelled before it starts sends nothing.
  server->reset();
  auto early = std::make_shared<Transfer>();
  // The Transfer has to remember the cancel, as there is no request yet that could be aborted.
  early->cancel();
  EXPECT_EQ(thrownBy<FileIssue>(session->file(at(path), 1000, early)), FileIssue::cancelled);
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(DirectRoute, CloseEndsEverything) {
  signIn();
  const QString slow = QStringLiteral("/api/v1/server_settings");
  server->addSwitch({{"path", slow.toStdString()}, {"delay", 5}});
  QTimer::singleShot(200ms, [this] { transport->close(); });
  // The answer would take 5 s and the wait is 4 s, so only the close after 200 ms can end this in
  // time.
  EXPECT_EQ(thrownBy<Fault>(transport->exchange(at(slow), {}, {}), 4s), Fault::unavailable);

  // Closing is permanent: it ends the running request and refuses later ones too.
  EXPECT_EQ(thrownBy<Fault>(transport->exchange(at(slow), {}, {})), Fault::unavailable);
  // On a closed transport a download fails with a FileIssue, while the upload below gives a Fault.
  // Callers have to handle both types.
  EXPECT_EQ(thrownBy<FileIssue>(transport->download(at(QStringLiteral("/user_uploads/2/a/b/c.txt")), QString(), 10,
                                                    std::make_shared<Transfer>())),
            FileIssue::external);
  const QString file = makeFile(QStringLiteral("c.txt"), 3);
  EXPECT_EQ(thrownBy<Fault>(transport->upload(PickedFile{QStringLiteral("c.txt"), file, 3}, QString(),
                                              std::make_shared<Transfer>(), {})),
            Fault::unavailable);
  // The session runs over the same transport, so its calls fail as well, even though it was signed
  // in.
  EXPECT_EQ(thrownBy<Fault>(session->api(QStringLiteral("users/me"))), Fault::unavailable);
}

}  // namespace
}  // namespace pellix
