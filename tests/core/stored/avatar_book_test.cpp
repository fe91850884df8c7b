// The avatar book over a session whose route gate is an in-process fake
// realm: it answers sign-in, the "users" look-up and avatar images, counts
// what it was asked and can hold, fail or leave out answers.
#include "core/avatar_book.h"

#include "core/fault.h"
#include "core/route_gate.h"
#include "core/session.h"
#include "support.h"

#include <QSet>
#include <QTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

namespace pellix {
namespace {

using json = nlohmann::json;
using testing::await;
using testing::spinFor;
using testing::spinUntil;
using testing::start;

// Every request address and each resolved avatar URL in these tests is built on this origin. An
// avatar address on another host does not count as the realm's own.
const QUrl kOrigin(QStringLiteral("https://chat.pellix.test"));

// State shared between a test body and the answer() coroutines, which reach it through a raw
// pointer. A request may still be suspended when a test changes a flag, so a flag that is read
// after the delay takes its value at answer time.
struct FakeRealm {
  // Users the "users" look-up knows, with their "avatar_url" (any JSON).
  QHash<qint64, json> users;
  std::vector<std::vector<qint64>> lookups;  // ids of each "users" request
  bool lookupFails = false;
  bool badMemberFirst = false;  // a member without a "user_id" before the others

  QHash<QString, int> downloads;  // avatar path → requests
  QSet<QString> brokenImages;     // avatar paths answered with a failure
  // running counts image requests between arrival and answer. maxRunning is its peak over the
  // whole test and is never reset.
  int running = 0, maxRunning = 0;
  // The pause lets requests overlap. Without it, sharing one request between callers and the limit
  // on parallel downloads could not be observed.
  int delayMs = 15;

  // A path that was never requested gives 0, because QHash::value() returns a default without
  // inserting an entry.
  int downloadsOf(const QString& path) const { return downloads.value(path); }
  int totalDownloads() const {
    int n = 0;
    for (int v : downloads) n += v;
    return n;
  }
};

QCoro::Task<> pause(int ms) {
  // The timer lives in the coroutine frame, so it lasts until the await resumes. It needs a
  // running event loop to fire.
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(ms);
  co_await timer;
}

// Takes its arguments by value because the coroutine suspends and references could dangle by the
// time it resumes. It branches on the path alone; a Fault thrown here reaches the caller when the
// task is awaited.
QCoro::Task<json> answer(FakeRealm* realm, QUrl address, std::optional<Form> form, std::optional<QString>) {
  const QString path = address.path();
  if (path == u"/api/v1/server_settings") {
    co_return json{{"result", "success"},
                   {"realm_url", kOrigin.toString().toStdString()},
                   {"email_auth_enabled", true},
                   {"authentication_methods", {{"password", true}}}};
  }
  if (path == u"/api/v1/fetch_api_key") {
    co_return json{{"result", "success"}, {"email", "me@pellix.test"}, {"api_key", "k"}};
  }
  if (path == u"/api/v1/users/me") {
    co_return json{{"result", "success"}, {"user_id", 1}, {"avatar_url", "/user_avatars/1/me.png"}};
  }
  if (path == u"/api/v1/users") {
    const QUrlQuery query(address);
    EXPECT_EQ(query.queryItemValue("client_gravatar", QUrl::FullyDecoded), "false");
    const json ids = json::parse(query.queryItemValue("user_ids", QUrl::FullyDecoded).toStdString());
    // Recorded before the pause and the failure check, so a look-up that fails is counted as well.
    realm->lookups.push_back(ids.get<std::vector<qint64>>());
    co_await pause(realm->delayMs);
    if (realm->lookupFails) throw Fault::unavailable;
    json members = json::array();
    // Put first so that a reader going through the list in order meets it before any usable
    // member.
    if (realm->badMemberFirst) members.push_back({{"full_name", "nobody"}});
    for (const auto& id : ids) {
      const qint64 userId = id.get<qint64>();
      // An unknown id is left out of the answer, not listed with a null avatar. The tests treat
      // this differently from a failed look-up.
      if (realm->users.contains(userId)) {
        members.push_back({{"user_id", userId}, {"avatar_url", realm->users.value(userId)}});
      }
    }
    co_return json{{"result", "success"}, {"members", members}};
  }
  if (path.startsWith(u"/user_avatars/")) {
    ++realm->downloads[path];
    // The request counts itself before it suspends, so four overlapping downloads give a peak of
    // 4.
    realm->maxRunning = std::max(realm->maxRunning, ++realm->running);
    co_await pause(realm->delayMs);
    // Lowered before the failure check, so a broken image does not stay counted as running.
    --realm->running;
    if (realm->brokenImages.contains(path)) throw Fault::rejected;
    // The image bytes spell out the requested path, so a result shows which address was really
    // fetched.
    co_return json{{"result", "success"}, {"image", QByteArray("img:" + path.toUtf8()).toBase64().toStdString()}};
  }
  // An unlisted path fails the test, and the throw still gives the waiting caller an end.
  ADD_FAILURE() << "unexpected request " << path.toStdString() << (form ? " with a form" : "");
  throw Fault::unavailable;
}

// For user 7 this gives "/user_avatars/2/u7.png", and imageOf(7) is the same text after "img:".
QString avatarPath(qint64 userId) { return QStringLiteral("/user_avatars/2/u%1.png").arg(userId); }
QByteArray imageOf(qint64 userId) { return "img:" + avatarPath(userId).toUtf8(); }

class AvatarBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeRealm* fake = &realm;
    RouteGate::Routes routes;
    // The lambda is no coroutine itself. It hands the pointer to answer() as an argument, which is
    // kept in the coroutine frame, so a suspended answer does not depend on the lambda's captures.
    routes.exchange = [fake](QUrl address, std::optional<Form> form, std::optional<QString> authorization) {
      return answer(fake, std::move(address), std::move(form), std::move(authorization));
    };
    session = std::make_unique<ZulipSession>(RouteGate(std::move(routes)));
    await(session->discover(kOrigin, RouteMode::direct));
    await(session->signIn("me@pellix.test", "secret"));
    // Built once sign-in is done; the first test relies on user 1's address being known without a
    // look-up.
    book = std::make_unique<AvatarBook>(*session);
    // The book's time is the fixture's `now`, which moves only when a test adds to it. Real
    // waiting never ends a rest.
    book->setClock([this] { return now; });
  }

  // Makes users known to the look-up with the avatar path of their id.
  void knowUsers(qint64 first, qint64 last) {
    for (qint64 id = first; id <= last; ++id) realm.users.insert(id, avatarPath(id).toStdString());
  }
  // Notes users as message senders, so no look-up is needed.
  void noteUsers(qint64 first, qint64 last) {
    json messages = json::array();
    for (qint64 id = first; id <= last; ++id) {
      messages.push_back({{"sender_id", id}, {"avatar_url", avatarPath(id).toStdString()}});
    }
    book->noteMessages(messages);
  }
  // Spins the event loop until this one fetch is done, so calls made this way never overlap. Use
  // start() for fetches that must run together.
  std::optional<QByteArray> fetch(qint64 userId) { return await(book->fetch(userId)); }

  // Members are destroyed in reverse order: the book before the session it was built on, and the
  // realm after both, since the exchange holds its address.
  FakeRealm realm;
  std::unique_ptr<ZulipSession> session;
  std::unique_ptr<AvatarBook> book;
  std::chrono::steady_clock::time_point now{};
};

TEST_F(AvatarBookTest, KnowsTheSignedInUserFromTheStart) {
  EXPECT_EQ(book->url(1), QUrl("https://chat.pellix.test/user_avatars/1/me.png"));
  EXPECT_EQ(fetch(1), QByteArray("img:/user_avatars/1/me.png"));
  EXPECT_TRUE(realm.lookups.empty());
}

TEST_F(AvatarBookTest, ManyPhotosOfOneNewUserShareOneLookUpAndOneDownload) {
  knowUsers(7, 7);
  std::vector<std::shared_ptr<testing::Outcome<std::optional<QByteArray>>>> photos;
  // All 20 are started before the event loop is spun, so they wait for the same answer. Awaiting
  // them one by one would only test the cache.
  for (int i = 0; i < 20; ++i) photos.push_back(start(book->fetch(7)));
  ASSERT_TRUE(spinUntil([&] { return std::all_of(photos.begin(), photos.end(), [](auto& p) { return p->done; }); }));
  for (const auto& photo : photos) EXPECT_EQ(*photo->value, imageOf(7));
  EXPECT_EQ(realm.lookups.size(), 1u);
  EXPECT_EQ(realm.downloadsOf(avatarPath(7)), 1);
  EXPECT_EQ(book->url(7), kOrigin.resolved(QUrl(avatarPath(7))));
  // Known now: later photos need neither a look-up nor a download.
  EXPECT_EQ(fetch(7), imageOf(7));
  EXPECT_EQ(realm.lookups.size(), 1u);
  EXPECT_EQ(realm.downloadsOf(avatarPath(7)), 1);
}

TEST_F(AvatarBookTest, LooksUpEightyUsersAtATimeAndDownloadsFourAtATime) {
  // 170 users make chunks of 80, 80 and 10. At four downloads at a time that is 43 rounds of the
  // realm's 15 ms delay, hence the explicit limit below.
  knowUsers(100, 269);
  std::vector<std::shared_ptr<testing::Outcome<std::optional<QByteArray>>>> photos;
  for (qint64 id = 100; id <= 269; ++id) photos.push_back(start(book->fetch(id)));
  ASSERT_TRUE(
      spinUntil([&] { return std::all_of(photos.begin(), photos.end(), [](auto& p) { return p->done; }); }, 30000));
  ASSERT_EQ(realm.lookups.size(), 3u);
  EXPECT_EQ(realm.lookups[0].size(), 80u);
  EXPECT_EQ(realm.lookups[1].size(), 80u);
  EXPECT_EQ(realm.lookups[2].size(), 10u);
  EXPECT_EQ(realm.lookups[0].front(), 100);  // in the order they were asked for
  EXPECT_EQ(realm.lookups[2].back(), 269);
  // Equality checks both sides: the limit is never passed, and it is really reached.
  EXPECT_EQ(realm.maxRunning, AvatarBook::kMaxJobs);
  for (qint64 id = 100; id <= 269; ++id) EXPECT_EQ(*photos[size_t(id - 100)]->value, imageOf(id));
}

TEST_F(AvatarBookTest, UsersTheAnswerLeavesOutAreNotAskedForAgain) {
  knowUsers(5, 5);
  auto five = start(book->fetch(5));
  auto six = start(book->fetch(6));  // unknown to the server
  ASSERT_TRUE(spinUntil([&] { return five->done && six->done; }));
  // The look-up succeeded but did not mention user 6. That absence is remembered, unlike the
  // failure in the next test.
  EXPECT_EQ(*six->value, std::nullopt);
  ASSERT_EQ(realm.lookups.size(), 1u);

  for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch(6), std::nullopt);
  EXPECT_EQ(realm.lookups.size(), 1u);
  EXPECT_EQ(book->url(6), std::nullopt);

  // A message from that user still tells its address.
  book->noteMessages(json::array({{{"sender_id", 6}, {"avatar_url", avatarPath(6).toStdString()}}}));
  EXPECT_EQ(fetch(6), imageOf(6));
  EXPECT_EQ(realm.lookups.size(), 1u);
}

TEST_F(AvatarBookTest, FailedLookUpIsAskedAgainAtTheNextFetch) {
  knowUsers(5, 5);
  realm.lookupFails = true;
  // A failed look-up says nothing about the user, so no absence may be stored; otherwise the
  // second fetch would not ask again.
  EXPECT_EQ(fetch(5), std::nullopt);
  EXPECT_EQ(realm.lookups.size(), 1u);
  realm.lookupFails = false;
  EXPECT_EQ(fetch(5), imageOf(5));
  EXPECT_EQ(realm.lookups.size(), 2u);
}

TEST_F(AvatarBookTest, MalformedMemberEndsTheBatch) {
  // 100 users need two chunks: 300 to 379 and 380 to 399. The malformed member in the first answer
  // keeps the second from being sent.
  knowUsers(300, 399);
  realm.badMemberFirst = true;
  std::vector<std::shared_ptr<testing::Outcome<std::optional<QByteArray>>>> photos;
  for (qint64 id = 300; id <= 399; ++id) photos.push_back(start(book->fetch(id)));
  ASSERT_TRUE(spinUntil([&] { return std::all_of(photos.begin(), photos.end(), [](auto& p) { return p->done; }); }));
  // The second chunk was never asked for; nobody was marked as having no avatar.
  EXPECT_EQ(realm.lookups.size(), 1u);
  for (const auto& photo : photos) EXPECT_EQ(*photo->value, std::nullopt);
  EXPECT_EQ(book->url(300), std::nullopt);
  realm.badMemberFirst = false;
  // One user from each chunk: 300 was in the failed request, 390 was never asked for. Both must
  // still be open to a new look-up.
  EXPECT_EQ(fetch(300), imageOf(300));
  EXPECT_EQ(fetch(390), imageOf(390));
}

TEST_F(AvatarBookTest, RegisterAndMessagesFillTheAddresses) {
  // First message seen wins; texts that are no avatar of the realm are nothing.
  book->noteMessages(json::array({
      {{"sender_id", 10}, {"avatar_url", avatarPath(10).toStdString()}},
      {{"sender_id", 10}, {"avatar_url", "/user_avatars/2/other.png"}},
      {{"sender_id", 11}, {"avatar_url", "https://elsewhere.example/user_avatars/2/x.png"}},
      {{"sender_id", "12"}, {"avatar_url", avatarPath(12).toStdString()}},
      {{"sender_id", 13}, {"avatar_url", nullptr}},
      {{"sender_id", 14}, {"avatar_url", "/user_avatars/2/u14.png?version=3"}},
  }));
  EXPECT_EQ(book->url(10), kOrigin.resolved(QUrl(avatarPath(10))));
  EXPECT_EQ(book->url(11), std::nullopt);
  // The refused address counts as a known absence: the fetch ends without a look-up, as the empty
  // list at the end shows.
  EXPECT_EQ(fetch(11), std::nullopt);
  EXPECT_EQ(book->url(14), QUrl("https://chat.pellix.test/user_avatars/2/u14.png?version=3"));

  // A user event replaces what was known; removing the avatar leaves initials.
  book->registerAvatar(10, json("/user_avatars/2/new.png"));
  EXPECT_EQ(book->url(10), QUrl("https://chat.pellix.test/user_avatars/2/new.png"));
  // A default json is null, which stands for a removed avatar.
  book->registerAvatar(10, json());
  EXPECT_EQ(book->url(10), std::nullopt);
  EXPECT_EQ(fetch(10), std::nullopt);
  EXPECT_TRUE(realm.lookups.empty());
  // Neither user had an address when fetched, so no image was requested.
  EXPECT_EQ(realm.totalDownloads(), 0);
}

TEST_F(AvatarBookTest, CacheDropsTheLeastRecentlyShownImage) {
  noteUsers(1001, 1097);
  // Fills the cache with 96 images, 1001 being the oldest. The addresses were noted beforehand, so
  // only downloads are involved.
  for (qint64 id = 1001; id <= 1096; ++id) ASSERT_EQ(fetch(id), imageOf(id));
  EXPECT_EQ(fetch(1001), imageOf(1001));  // shown again: now the most recent
  EXPECT_EQ(realm.downloadsOf(avatarPath(1001)), 1);

  EXPECT_EQ(fetch(1097), imageOf(1097));  // the 97th drops 1002
  EXPECT_EQ(fetch(1001), imageOf(1001));
  EXPECT_EQ(realm.downloadsOf(avatarPath(1001)), 1);
  // A second download of 1002 proves it was the one dropped. Without the repeated fetch of 1001,
  // that image would have gone instead.
  EXPECT_EQ(fetch(1002), imageOf(1002));
  EXPECT_EQ(realm.downloadsOf(avatarPath(1002)), 2);
}

TEST_F(AvatarBookTest, FailedDownloadRestsThirtySeconds) {
  noteUsers(20, 20);
  realm.brokenImages.insert(avatarPath(20));
  EXPECT_EQ(fetch(20), std::nullopt);
  realm.brokenImages.clear();
  // A rebuilt photo within the rest asks nothing.
  now += std::chrono::seconds(29);
  // The realm would answer by now, so this nullopt comes from the book's own memory of the
  // failure.
  EXPECT_EQ(fetch(20), std::nullopt);
  EXPECT_EQ(realm.downloadsOf(avatarPath(20)), 1);
  // 29 + 2 = 31 seconds since the failure, just past the rest.
  now += std::chrono::seconds(2);
  EXPECT_EQ(fetch(20), imageOf(20));
  EXPECT_EQ(realm.downloadsOf(avatarPath(20)), 2);
}

TEST_F(AvatarBookTest, RetryMissingForgetsFailuresAndRaisesTheGeneration) {
  noteUsers(20, 21);
  realm.brokenImages = {avatarPath(20), avatarPath(21)};
  EXPECT_EQ(fetch(20), std::nullopt);
  EXPECT_EQ(fetch(21), std::nullopt);
  realm.brokenImages.clear();

  int raised = 0;
  QObject::connect(book.get(), &AvatarBook::generationChanged, [&] { ++raised; });
  const quint64 before = book->generation();
  // The clock has not moved, so the fetches below succeed only because the failures were
  // forgotten. Two forgotten failures raise the generation once, not twice.
  book->retryMissing();
  EXPECT_EQ(book->generation(), before + 1);
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(fetch(20), imageOf(20));
  EXPECT_EQ(fetch(21), imageOf(21));
}

TEST_F(AvatarBookTest, OldestFailureIsForgottenBeyondTheCap) {
  noteUsers(2001, 2097);
  for (qint64 id = 2001; id <= 2097; ++id) realm.brokenImages.insert(avatarPath(id));
  // 97 failures, one more than are kept. The clock stands still, so no rest can run out by itself.
  for (qint64 id = 2001; id <= 2097; ++id) ASSERT_EQ(fetch(id), std::nullopt);
  realm.brokenImages.clear();
  EXPECT_EQ(fetch(2002), std::nullopt);   // still resting
  EXPECT_EQ(fetch(2001), imageOf(2001));  // its rest was dropped with the 97th failure
}

TEST_F(AvatarBookTest, AClearedSessionAnswersNothing) {
  noteUsers(30, 31);
  auto running = start(book->fetch(30));
  session->clear();  // the download now ends with `stale`
  ASSERT_TRUE(spinUntil([&] { return running->done; }));
  EXPECT_EQ(*running->value, std::nullopt);
  // User 31's address was noted before the clear, yet a cleared session yields no image for it.
  EXPECT_EQ(fetch(31), std::nullopt);
}

TEST_F(AvatarBookTest, ClosedBookAnswersNothingAtOnce) {
  knowUsers(40, 41);
  noteUsers(42, 45);
  auto lookingUp = start(book->fetch(40));
  std::vector<std::shared_ptr<testing::Outcome<std::optional<QByteArray>>>> downloading;
  for (qint64 id = 42; id <= 45; ++id) downloading.push_back(start(book->fetch(id)));
  // At this point one look-up and four downloads are under way, and each of their callers must
  // still get an end.
  book->close();
  EXPECT_TRUE(book->closed());
  EXPECT_EQ(book->url(42), std::nullopt);

  auto after = start(book->fetch(41));
  // Checked without spinning the event loop: a fetch on a closed book must finish inside the call.
  EXPECT_TRUE(after->done);
  EXPECT_EQ(*after->value, std::nullopt);

  ASSERT_TRUE(spinUntil([&] {
    return lookingUp->done && std::all_of(downloading.begin(), downloading.end(), [](auto& p) { return p->done; });
  }));
  EXPECT_EQ(*lookingUp->value, std::nullopt);
  for (const auto& photo : downloading) EXPECT_EQ(*photo->value, std::nullopt);
  // Nothing learnt after the end is kept.
  EXPECT_EQ(book->url(40), std::nullopt);
  book->registerAvatar(50, json(avatarPath(50).toStdString()));
  EXPECT_EQ(book->url(50), std::nullopt);
}

TEST_F(AvatarBookTest, BookDestroyedWhileFetchesWaitAnswersNothing) {
  knowUsers(60, 60);
  noteUsers(61, 66);
  auto lookingUp = start(book->fetch(60));
  std::vector<std::shared_ptr<testing::Outcome<std::optional<QByteArray>>>> downloading;
  // Six fetches against a limit of four leave two waiting for a free place, so both running and
  // queued callers are covered.
  for (qint64 id = 61; id <= 66; ++id) downloading.push_back(start(book->fetch(id)));
  // The coroutines outlive the book here. They must end with nullopt instead of touching it or
  // waiting for ever.
  book.reset();
  ASSERT_TRUE(spinUntil([&] {
    return lookingUp->done && std::all_of(downloading.begin(), downloading.end(), [](auto& p) { return p->done; });
  }));
  EXPECT_EQ(*lookingUp->value, std::nullopt);
  for (const auto& photo : downloading) EXPECT_EQ(*photo->value, std::nullopt);
  // The answers still pending use the realm, so their delays have to run out before the fixture
  // goes away.
  spinFor(50);  // the downloads still running end quietly
}

}  // namespace
}  // namespace pellix
