// The pure rules: typed server addresses, upload addresses, avatar and push
// paths, form encoding, the answer mappings and the direct allow-list.
#include "core/address.h"
#include "core/answers.h"
#include "core/direct_transport.h"
#include "core/form.h"
#include "core/session_types.h"

#include <gtest/gtest.h>

#include <optional>

namespace pellix {
namespace {

using nlohmann::json;

struct AddressCase {
  const char* typed;
  const char* origin;  // nullptr: not a server address
};

TEST(ServerAddress, CanonicalOrigins) {
  // Accepted input is trimmed, lower-cased and given https when no scheme was typed. The port is
  // compared as a number: `00443` is 443, the https default, so it vanishes from the origin, while
  // 8443 stays. Ports run from 1 to 65535. The last label must not start with a digit and needs
  // two characters, which also rules out 127.0.0.1.
  const AddressCase cases[] = {
      {"chat.example.org", "https://chat.example.org"},
      {"HTTPS://Chat.Example.ORG:443/", "https://chat.example.org"},
      {"  chat.example.org/  ", "https://chat.example.org"},
      {"chat.example.org:8443", "https://chat.example.org:8443"},
      {"https://chat.example.org:00443", "https://chat.example.org"},
      {"a.bc", "https://a.bc"},
      {"x-1.chat.example.org:65535", "https://x-1.chat.example.org:65535"},
      {"1.example.org", "https://1.example.org"},
      // Not server addresses.
      {"", nullptr},
      {"localhost", nullptr},
      {"chat.example.org:0", nullptr},
      {"chat.example.org:65536", nullptr},
      {"chat.example.org:123456", nullptr},
      {"http://chat.example.org", nullptr},
      {"ftp://chat.example.org", nullptr},
      {"chat.example.org/path", nullptr},
      {"chat.example.org//", nullptr},
      {"chat.example.org?x=1", nullptr},
      {"user@chat.example.org", nullptr},
      {"-chat.example.org", nullptr},
      {"chat-.example.org", nullptr},
      {"chat.example.1org", nullptr},
      {"chat.example.o", nullptr},
      {"chat..example.org", nullptr},
      {".example.org", nullptr},
      {"example.org.", nullptr},
      {"127.0.0.1", nullptr},
      {"chat_1.example.org", nullptr},
      {"chät.example.org", nullptr},
      // The Kelvin sign lower-cases to an ASCII k, but it is not one.
      {"chat.example.\u212Aom", nullptr},
      {"\u212Aelvin.example.org", nullptr},
      {"chat.example.org\n", "https://chat.example.org"},  // trimmed like any blank
      {"https://", nullptr},
      {"chat.example.org:", nullptr},
  };
  for (const auto& c : cases) {
    // The rows hold UTF-8, and decoding them as such matters for `chät` and the Kelvin sign. Read
    // as Latin-1 they would turn into other characters and no longer test the intended case.
    const auto got = serverAddress(QString::fromUtf8(c.typed));
    if (c.origin) {
      ASSERT_TRUE(got.has_value()) << c.typed;
      EXPECT_EQ(got->toString(), QString::fromUtf8(c.origin)) << c.typed;
    } else {
      // The message is built only when the expectation fails, which is exactly when `got` holds a
      // value to print.
      EXPECT_FALSE(got.has_value()) << c.typed << " gave " << got->toString().toStdString();
    }
  }
}

TEST(ServerAddress, HostLengthLimits) {
  // 63-character labels are the longest allowed; 64 is one too many.
  const QString label63(63, u'a');
  EXPECT_TRUE(serverAddress(label63 + QStringLiteral(".org")).has_value());
  EXPECT_FALSE(serverAddress(QString(64, u'a') + QStringLiteral(".org")).has_value());

  // 253 characters in all pass, 254 do not.
  const QString base = label63 + u'.' + label63 + u'.' + label63 + u'.';  // 192
  // 192 + 57 + 4 = 253. The long filler label has 57 characters here and 58 below, both under the
  // label limit of 63, so the total length alone decides the two results.
  const QString host253 = base + QString(57, u'b') + QStringLiteral(".org");
  // Stops the test if the arithmetic above is changed wrongly, since the two checks after it mean
  // nothing unless they sit right at the limit.
  ASSERT_EQ(host253.size(), 253);
  EXPECT_TRUE(serverAddress(host253).has_value());
  EXPECT_FALSE(serverAddress(base + QString(58, u'b') + QStringLiteral(".org")).has_value());
}

TEST(UploadUri, Cases) {
  const QUrl origin(QStringLiteral("https://chat.example.org"));
  struct Case {
    const char* uri;
    bool upload;
  };
  // Scheme, host and port must match the origin, where an explicit 443 and a host in capitals
  // count as equal. After `user_uploads` comes a numeric realm id and at least two more segments,
  // none empty. The encoded rows matter because `a%2Fb` is one segment as written but two once
  // decoded, and `%2E%2E` becomes a step to the parent directory.
  const Case cases[] = {
      {"https://chat.example.org/user_uploads/2/ab/cd/file.pdf", true},
      {"https://chat.example.org/user_uploads/2/ab/file%20name.pdf", true},
      {"https://chat.example.org:443/user_uploads/2/ab/cd/file.pdf", true},
      {"https://chat.example.org/user_uploads/thumbnail/2/ab/cd/file.png/840x560.webp", true},
      {"https://CHAT.example.org/user_uploads/2/ab/cd/file.pdf", true},
      // Not uploads of this realm.
      {"https://chat.example.org/user_uploads/2/ab", false},                  // three segments
      {"https://chat.example.org/user_uploads/2x/ab/cd/file.pdf", false},     // realm id with a letter
      {"https://chat.example.org/user_uploads/2/ab/cd/file.pdf?x=1", false},  // query
      {"https://chat.example.org/user_uploads/2/ab/cd/file.pdf#top", false},  // fragment
      {"https://u:p@chat.example.org/user_uploads/2/ab/cd/file.pdf", false},  // user information
      {"https://chat.example.org:8443/user_uploads/2/ab/cd/file.pdf", false},
      {"https://other.example.org/user_uploads/2/ab/cd/file.pdf", false},
      {"http://chat.example.org/user_uploads/2/ab/cd/file.pdf", false},
      {"https://chat.example.org/uploads/2/ab/cd/file.pdf", false},
      {"https://chat.example.org/user_uploads/thumbnail/2/ab", false},  // a thumbnail needs 5
      {"https://chat.example.org/user_uploads/thumbnail/x/ab/cd/file.png", false},
      {"https://chat.example.org/user_uploads/2/ab/cd/", false},  // empty segment
      {"https://chat.example.org/user_uploads/2/ab//file.pdf", false},
      {"https://chat.example.org/user_uploads/2/ab/%2E%2E/file.pdf", false},  // encoded ..
      {"https://chat.example.org/user_uploads/2/ab/a%2Fb/file.pdf", false},   // encoded /
      {"https://chat.example.org/user_uploads/2/ab/a%5Cb/file.pdf", false},   // encoded backslash
      {"https://chat.example.org/user_uploads/2/ab/a%25b/file.pdf", false},   // encoded %
      {"https://chat.example.org/user_uploads/2/ab/a%0Ab/file.pdf", false},   // control character
      {"https://chat.example.org/user_uploads/2/ab/a%3Fb/file.pdf", false},   // encoded ?
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isUploadUri(QUrl(QString::fromUtf8(c.uri)), origin), c.upload) << c.uri;
  }
  // The whole address may have at most 4,096 characters.
  const QString head = QStringLiteral("https://chat.example.org/user_uploads/2/ab/cd/");
  // `head` has 46 characters, so the name gets 4,050 here and 4,051 in the next check. One very
  // long segment is therefore acceptable as long as the whole address stays within the limit.
  EXPECT_TRUE(isUploadUri(QUrl(head + QString(4096 - head.size(), u'f')), origin));
  EXPECT_FALSE(isUploadUri(QUrl(head + QString(4097 - head.size(), u'f')), origin));
}

TEST(AvatarPath, Cases) {
  EXPECT_TRUE(isAvatarPath(QStringLiteral("/user_avatars/2/8.png")));
  EXPECT_TRUE(isAvatarPath(QStringLiteral("/user_avatars/2/ab-c_d/8")));
  EXPECT_TRUE(isAvatarPath(QStringLiteral("/static/images/default-avatar.png")));
  // The directory alone is not an avatar; something must follow the prefix.
  EXPECT_FALSE(isAvatarPath(QStringLiteral("/user_avatars/")));
  EXPECT_FALSE(isAvatarPath(QStringLiteral("/user_avatars/../etc/passwd")));
  EXPECT_FALSE(isAvatarPath(QStringLiteral("/User_avatars/2/8.png")));
  // A trailing slash would leave an empty last segment.
  EXPECT_FALSE(isAvatarPath(QStringLiteral("/user_avatars/2/8.png/")));
  // Two dots in a row are refused even inside a name, where they do not lead to a parent
  // directory. The rule is stricter than a check for `..` segments.
  EXPECT_FALSE(isAvatarPath(QStringLiteral("/user_avatars/2/8..png")));
  EXPECT_FALSE(isAvatarPath(QStringLiteral("/user_uploads/2/8.png")));
}

TEST(PushRequest, OnlyTheSixCalls) {
  // The path is given without a leading slash and without the `/api/v1/` prefix. `capabilities` is
  // the one call that reads, so it takes GET and refuses POST, the reverse of the five names in
  // the loop.
  EXPECT_TRUE(isPushRequest(QStringLiteral("pellix/push/capabilities"), QStringLiteral("GET")));
  for (const char* name : {"register", "revoke", "resolve", "test", "status"}) {
    const QString path = QStringLiteral("pellix/push/") + QString::fromLatin1(name);
    EXPECT_TRUE(isPushRequest(path, QStringLiteral("POST"))) << name;
    EXPECT_FALSE(isPushRequest(path, QStringLiteral("GET"))) << name;
  }
  EXPECT_FALSE(isPushRequest(QStringLiteral("pellix/push/capabilities"), QStringLiteral("POST")));
  // An unknown name under the right prefix is refused even with a method that the known names
  // accept.
  EXPECT_FALSE(isPushRequest(QStringLiteral("pellix/push/other"), QStringLiteral("POST")));
  EXPECT_FALSE(isPushRequest(QStringLiteral("pellix/push/register"), QStringLiteral("DELETE")));
}

TEST(FormEncoding, ExactBytes) {
  const Form form = {{QStringLiteral("username"), QStringLiteral("iago@pellix.test")},
                     {QStringLiteral("password"), QStringLiteral("a b+c&d=e%f")},
                     {QStringLiteral("keep"), QStringLiteral("-_.!~*'()")},
                     {QStringLiteral("text"), QStringLiteral("Привет / ✓\n")},
                     {QStringLiteral("empty"), QString()}};
  // A space becomes `+`, so a typed `+` has to become `%2B` or the two could not be told apart by
  // the receiver. Other text is escaped byte by byte from UTF-8: `П` is the bytes D0 9F and gives
  // `%D0%9F`. The characters `-_.!~*'()` stay as they are, and an empty value keeps its name and
  // equals sign.
  EXPECT_EQ(encodeForm(form), QByteArray("username=iago%40pellix.test&password=a+b%2Bc%26d%3De%25f&keep=-_.!~*'()"
                                         "&text=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82+%2F+%E2%9C%93%0A&empty="));
  // An empty form gives no bytes at all, not a stray separator.
  EXPECT_EQ(encodeForm({}), QByteArray());
}

TEST(FaultWords, ExactNamesOnly) {
  EXPECT_EQ(faultFromWord("tunnelServer"), Fault::tunnelServer);
  EXPECT_EQ(faultFromWord("certificate"), Fault::certificate);
  EXPECT_EQ(faultFromWord("vpnRequired"), Fault::vpnRequired);
  // Matching is case-sensitive, and a word that is not a fault's exact name falls back to
  // `unavailable` instead of failing. `timeout` is such a word even though it reads like a fault.
  EXPECT_EQ(faultFromWord("TunnelServer"), Fault::unavailable);
  EXPECT_EQ(faultFromWord(""), Fault::unavailable);
  EXPECT_EQ(faultFromWord("timeout"), Fault::unavailable);
  EXPECT_EQ(toString(Fault::vpnRequired), "Fault.vpnRequired");
  EXPECT_EQ(toString(RouteMode::amnezia), "RouteMode.amnezia");
}

TEST(RestAnswer, Mapping) {
  const QString path = QStringLiteral("/api/v1/users/me");
  const json ok = {{"result", "success"}, {"user_id", 8}};
  const json queue = {{"result", "error"}, {"code", "BAD_EVENT_QUEUE_ID"}};
  const json unauthorized = {{"result", "error"}, {"code", "UNAUTHORIZED"}};
  const json other = {{"result", "error"}, {"code", "BAD_REQUEST"}};
  struct Case {
    int status;
    json body;
    QString path;
    std::optional<Fault> fault;  // none: the body is the answer
  };
  // The rows fix the order of the checks. Status goes first: 401, 429, 3xx and 5xx decide without
  // regard to the body, so 503 with a queue error is `unavailable`, not `queue`. Next the body
  // must be an object. Then the error code counts, even under status 200. What remains is
  // `rejected`, except on the key-fetching path, where it means `login`. A success body under 201
  // is still rejected.
  const Case cases[] = {
      {200, ok, path, std::nullopt},
      {401, ok, path, Fault::login},
      {429, queue, path, Fault::rate},
      {302, ok, path, Fault::realmMismatch},
      {399, ok, path, Fault::realmMismatch},
      {500, ok, path, Fault::unavailable},
      {503, queue, path, Fault::unavailable},
      {200, json::array(), path, Fault::malformed},
      {200, json("success"), path, Fault::malformed},
      {200, json(json::value_t::discarded), path, Fault::malformed},
      {400, queue, path, Fault::queue},
      {200, queue, path, Fault::queue},
      {200, unauthorized, path, Fault::login},
      {200, other, path, Fault::rejected},
      {400, other, path, Fault::rejected},
      {400, other, QStringLiteral("/api/v1/fetch_api_key"), Fault::login},
      {201, ok, path, Fault::rejected},
      {403, json::object(), path, Fault::rejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Several rows share a status, so the body is traced as well to tell which row failed.
    SCOPED_TRACE(c.body.dump());
    if (c.fault) {
      // The lambda turns the outcome into a value: the fault if one was thrown, nothing if the
      // call returned. A row that expects a fault therefore fails with a readable comparison when
      // none is thrown.
      EXPECT_EQ(([&]() -> std::optional<Fault> {
                  try {
                    restAnswer(c.status, c.body, c.path);
                  } catch (Fault f) {
                    return f;
                  }
                  return std::nullopt;
                })(),
                c.fault);
    } else {
      // The accepted body has to come back whole, with extra fields such as `user_id` still in it.
      EXPECT_EQ(restAnswer(c.status, c.body, c.path), c.body);
    }
  }
  // Bytes that are not UTF-8 JSON are malformed.
  EXPECT_THROW(restAnswer(200, QByteArray("{\"result\":\"success\",\"x\":\"\xff\"}"), path), Fault);
  EXPECT_THROW(restAnswer(200, QByteArray("<html></html>"), path), Fault);
  // The overload for bytes ends in the same result as the one for parsed JSON, so both forms of a
  // body follow one mapping.
  EXPECT_EQ(restAnswer(200, QByteArray("{\"result\":\"success\"}"), path), json({{"result", "success"}}));
}

// A success answer nested `levels` deep in all (its own object included).
QByteArray nestedAnswer(int levels) {
  // The object itself is one level and the arrays supply the rest: 3 levels give `"x":[[]]`.
  // Callers need at least 2, because with 1 there would be no array and `x` would have no value.
  const int inner = levels - 1;
  return "{\"result\":\"success\",\"x\":" + QByteArray(inner, '[') + QByteArray(inner, ']') + "}";
}

TEST(RestAnswer, NestingIsBounded) {
  const QString path = QStringLiteral("/api/v1/events");
  // An answer exactly at the limit is still accepted; the loop below starts one level past it.
  EXPECT_EQ(restAnswer(200, nestedAnswer(kAnswerDepth), path)["result"], "success");
  // 100,000 levels fit in 200 KB; walking them by recursion overflows the stack.
  for (int levels : {kAnswerDepth + 1, 100'000}) {
    SCOPED_TRACE(levels);
    const QByteArray body = nestedAnswer(levels);
    // Decoding reports excess depth as a discarded value, not as an exception. `restAnswer` then
    // treats it like any other body that is not an object and throws `malformed`.
    EXPECT_TRUE(decodeJson(body).is_discarded());
    std::optional<Fault> fault;
    try {
      restAnswer(200, body, path);
    } catch (Fault f) {
      fault = f;
    }
    EXPECT_EQ(fault, Fault::malformed);
    // Statuses still come first.
    fault.reset();
    // The same oversized body under 401 must still mean `login`, otherwise a refused credential
    // could be hidden behind an unreadable answer.
    try {
      restAnswer(401, body, path);
    } catch (Fault f) {
      fault = f;
    }
    EXPECT_EQ(fault, Fault::login);
  }
}

// Runs `f` and returns the `E` it threw, or nothing if it returned normally. `E` must be named by
// the caller and has to be the exact type thrown: an exception of another type passes through and
// fails the test. That is how the checks below tell a `Fault` from a `FileIssue`.
template <typename E, typename F>
std::optional<E> thrown(F&& f) {
  try {
    f();
  } catch (E e) {
    return e;
  }
  return std::nullopt;
}

TEST(PushAnswer, Mapping) {
  const json ok = {{"result", "success"}};
  // 410 is an answer here, not a failure, and the body is not consulted: text that is no JSON
  // still gives `expired`.
  EXPECT_EQ(pushAnswer(410, QByteArray("not json")), json({{"result", "expired"}}));
  // Any status shown here from the success range will do, so 202 is accepted, whereas `restAnswer`
  // rejects 201.
  EXPECT_EQ(pushAnswer(202, QByteArray("{\"result\":\"success\",\"ref\":\"a\"}"))["ref"], "a");
  EXPECT_EQ(pushAnswer(200, ok), ok);
  EXPECT_EQ(thrown<Fault>([] { pushAnswer(429, json()); }), Fault::rate);
  EXPECT_EQ(thrown<Fault>([] { pushAnswer(502, json()); }), Fault::unavailable);
  EXPECT_EQ(thrown<Fault>([&] { pushAnswer(404, ok); }), Fault::rejected);
  // A redirect is plainly `rejected` for push calls. `restAnswer` reports the same status as
  // `realmMismatch`.
  EXPECT_EQ(thrown<Fault>([&] { pushAnswer(302, ok); }), Fault::rejected);
  // Under a success status the body must be an object whose result is success. An error result
  // counts as `malformed` here, where `restAnswer` would look at its code.
  EXPECT_EQ(thrown<Fault>([] { pushAnswer(200, QByteArray("{\"result\":\"error\"}")); }), Fault::malformed);
  EXPECT_EQ(thrown<Fault>([] { pushAnswer(200, QByteArray("[]")); }), Fault::malformed);
}

TEST(UploadAnswer, Mapping) {
  const json ok = {{"result", "success"}, {"url", "/user_uploads/2/a/b/c.txt"}};
  EXPECT_EQ(uploadAnswer(200, ok), ok);
  EXPECT_EQ(thrown<Fault>([&] { uploadAnswer(401, ok); }), Fault::login);
  EXPECT_EQ(thrown<Fault>([&] { uploadAnswer(429, ok); }), Fault::rate);
  // Two statuses speak about the file itself, so they are thrown as `FileIssue`: 413 as too large
  // and 422 as invalid. The other failures in this test are of type `Fault`.
  EXPECT_EQ(thrown<FileIssue>([&] { uploadAnswer(413, ok); }), FileIssue::large);
  EXPECT_EQ(thrown<FileIssue>([&] { uploadAnswer(422, ok); }), FileIssue::invalid);
  EXPECT_EQ(thrown<Fault>([&] { uploadAnswer(400, ok); }), Fault::rejected);
  EXPECT_EQ(thrown<Fault>([&] { uploadAnswer(500, ok); }), Fault::unavailable);
  // A redirect ends as `unavailable`, a third reading of 302 next to those of `restAnswer` and
  // `pushAnswer`. The mappings cannot be merged without changing one of them.
  EXPECT_EQ(thrown<Fault>([&] { uploadAnswer(302, ok); }), Fault::unavailable);
  // Readable JSON that does not report success is `unavailable`; only a body that cannot be read
  // as JSON is `malformed`.
  EXPECT_EQ(thrown<Fault>([] { uploadAnswer(200, json({{"result", "error"}})); }), Fault::unavailable);
  EXPECT_EQ(thrown<Fault>([] { uploadAnswer(200, QByteArray("<html>")); }), Fault::malformed);
}

TEST(DownloadIssue, Mapping) {
  // Redirects of any kind mean the file lies elsewhere and give `external`. `offline` is the
  // fallback as well as the result for 429 and 500, which is why even 204, a success without
  // content, ends there.
  const std::pair<int, FileIssue> cases[] = {
      {301, FileIssue::external}, {302, FileIssue::external}, {399, FileIssue::external}, {400, FileIssue::invalid},
      {415, FileIssue::invalid},  {422, FileIssue::invalid},  {401, FileIssue::missing},  {403, FileIssue::missing},
      {404, FileIssue::missing},  {410, FileIssue::missing},  {413, FileIssue::large},    {429, FileIssue::offline},
      {500, FileIssue::offline},  {204, FileIssue::offline},
  };
  for (const auto& [status, issue] : cases) EXPECT_EQ(downloadIssue(status), issue) << status;
}

TEST(AvatarAnswer, OnlyImagesOf200) {
  // The media type is compared without regard to case and without its parameters. The four bytes
  // 89 50 4E 47 become `iVBORw==` in Base64. The explicit length keeps the byte array at exactly
  // these four.
  const json got = avatarAnswer(200, QStringLiteral("image/PNG; charset=binary"), QByteArray("\x89PNG", 4));
  EXPECT_EQ(got, json({{"result", "success"}, {"image", "iVBORw=="}}));
  // Being an `image/` type is not enough: SVG is refused even with status 200.
  EXPECT_EQ(thrown<Fault>([] { avatarAnswer(200, QStringLiteral("image/svg+xml"), {}); }), Fault::rejected);
  // The status counts as much as the type; an allowed type does not rescue a 404.
  EXPECT_EQ(thrown<Fault>([] { avatarAnswer(404, QStringLiteral("image/png"), {}); }), Fault::rejected);
}

TEST(AllowList, Classification) {
  struct Case {
    const char* method;
    const char* url;
    RequestClass kind;
  };
  // Method, path and query are judged together. An avatar may carry a query, but a push call with
  // one is refused. Message ids must be positive, so 0 is refused. Entries below `users/me` are
  // matched by name, not by prefix, which lets `subscriptions` through and stops `alert_words`. An
  // encoded slash does not count as a separator, so `me%2Fsubscriptions` does not match the listed
  // path.
  const Case cases[] = {
      {"GET", "https://c.example.org/user_avatars/2/8.png?version=3", RequestClass::avatar},
      {"POST", "https://c.example.org/user_avatars/2/8.png", RequestClass::refused},
      {"GET", "https://c.example.org/api/v1/pellix/push/capabilities", RequestClass::push},
      {"POST", "https://c.example.org/api/v1/pellix/push/register", RequestClass::push},
      {"POST", "https://c.example.org/api/v1/pellix/push/register?x=1", RequestClass::refused},
      {"PATCH", "https://c.example.org/api/v1/messages/17", RequestClass::message},
      {"DELETE", "https://c.example.org/api/v1/messages/17", RequestClass::message},
      {"PATCH", "https://c.example.org/api/v1/messages/17/reactions", RequestClass::refused},
      {"POST", "https://c.example.org/api/v1/messages/17/reactions", RequestClass::message},
      {"DELETE", "https://c.example.org/api/v1/messages/17/reactions", RequestClass::message},
      {"PATCH", "https://c.example.org/api/v1/messages/0", RequestClass::refused},
      {"GET", "https://c.example.org/api/v1/messages/17/read_receipts", RequestClass::message},
      {"GET", "https://c.example.org/api/v1/messages/17?apply_markdown=true", RequestClass::fixedRead},
      {"GET", "https://c.example.org/api/v1/users/me/5/topics", RequestClass::fixedRead},
      {"GET", "https://c.example.org/api/v1/users/me/subscriptions", RequestClass::listed},
      {"GET", "https://c.example.org/api/v1/users/me/alert_words", RequestClass::refused},
      {"DELETE", "https://c.example.org/api/v1/events?queue_id=a", RequestClass::listed},
      {"DELETE", "https://c.example.org/api/v1/users/me", RequestClass::refused},
      {"GET", "https://c.example.org/api/v1/events?queue_id=a", RequestClass::listed},
      {"POST", "https://c.example.org/api/v1/messages/flags/narrow", RequestClass::listed},
      {"PATCH", "https://c.example.org/api/v1/users/me", RequestClass::refused},
      {"GET", "https://c.example.org/api/v1/", RequestClass::refused},
      {"GET", "https://c.example.org/server_settings", RequestClass::refused},
      {"GET", "https://c.example.org/api/v1/users/me%2Fsubscriptions", RequestClass::refused},
  };
  for (const auto& c : cases) {
    // The cases are plain ASCII, so reading them as Latin-1 changes nothing. Method and address
    // are printed together because several rows share an address and differ in the method alone.
    EXPECT_EQ(classifyRequest(QString::fromLatin1(c.method), QUrl(QString::fromLatin1(c.url))), c.kind)
        << c.method << ' ' << c.url;
  }
}

}  // namespace
}  // namespace pellix
