// The tunnel screens without a window: the failure texts, the profile file
// checks, the privacy text's blocks, the VPN page's flows over a tunnel
// session on a scripted library, and the consent dialog's answers.
#include "core/awg_tunnel.h"
#include "core/profile_store.h"
#include "navigator.h"
#include "privacy/privacy_page.h"
#include "route_fakes.h"
#include "run_task.h"
#include "vpn/profile_file.h"
#include "vpn/vpn_page.h"
#include "vpn/vpn_texts.h"

#include "harness/waits.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace pellix::screens {
namespace {

using namespace pellix::screens::testing;

using Json = nlohmann::json;
using pellix::testing::ManualClock;
using pellix::testing::MemoryStore;
using pellix::testing::runTask;
using pellix::testing::ScriptedAwg;

// --- texts ---------------------------------------------------------------

TEST(VpnTexts, OneTextPerFailure) {
  // Texts are compared word for word, so a change of wording in vpnIssue has to be made here as
  // well. The rows for login and queue hold the same text, so what the user reads does not tell
  // these two apart.
  const std::vector<std::pair<Fault, const char*>> table = {
      {Fault::unsupported, "Неизвестные параметры или неподдерживаемый формат. Нужен профиль AmneziaWG с одним узлом."},
      {Fault::profileRead, "Не удалось прочитать файл .conf. Сохраните его на устройстве и выберите ещё раз."},
      {Fault::profile, "Проверьте файл .conf, ключи и параметры AmneziaWG. Максимальный размер 64 КБ."},
      {Fault::endpoint, "Не удалось определить адрес шлюза. Проверьте сеть и Endpoint в профиле."},
      {Fault::gateway, "Не удалось установить UDP-соединение со шлюзом. Проверьте доступ приложения к сети."},
      {Fault::handshake,
       "Нет ответа от шлюза. Проверьте доступ Pellix к мобильной сети и попробуйте ещё раз через Wi-Fi."},
      {Fault::unconfirmed,
       "Есть входящие пакеты, но AmneziaWG не подтвердил соединение. Проверьте, что профиль актуален."},
      {Fault::tunnelServer,
       "VPN подключён, но сервер Zulip не ответил. Проверьте адрес, доступ к серверу и маршруты профиля."},
      {Fault::route, "Маршруты AllowedIPs должны включать DNS и сервер Zulip."},
      {Fault::dns, "VPN подключён, но DNS не вернул адрес сервера Zulip. Проверьте домен и DNS в профиле."},
      {Fault::storage, "Защищённое хранилище недоступно. Разблокируйте устройство и повторите."},
      {Fault::certificate, "Не удалось проверить сертификат Zulip. Подключение заблокировано."},
      {Fault::realmMismatch, "Zulip не подтвердил адрес организации. Проверьте сервер."},
      {Fault::vpnRequired, "Выберите профиль AmneziaWG или повторите проверку."},
      {Fault::unavailable, "Связь с VPN прервалась. Повторите проверку."},
      {Fault::login, "Не удалось запустить AmneziaWG. Попробуйте заново открыть приложение."},
      {Fault::queue, "Не удалось запустить AmneziaWG. Попробуйте заново открыть приложение."},
  };
  for (const auto& [fault, text] : table) EXPECT_EQ(vpnIssue(fault), QString::fromUtf8(text)) << toString(fault);
  // The overload for a caught exception: a Fault inside the pointer keeps its own text, while
  // another exception type falls back to the text of login.
  EXPECT_EQ(vpnIssue(std::make_exception_ptr(std::runtime_error("x"))), vpnIssue(Fault::login));
  EXPECT_EQ(vpnIssue(std::make_exception_ptr(Fault::dns)), vpnIssue(Fault::dns));
}

// The expected form is the kind's own text, a blank line, then one numbered line per attempt.
TEST(VpnTexts, ConnectionIssueWithAttempts) {
  // The values are address family, packets sent, packets received and an optional issue word. The
  // first attempt gives "IPv4 · ↑ 3  ↓ 0" with the tail for "io"; the second has no issue, so its
  // line ends after the counts.
  const std::vector<GatewayAttempt> two = {{4, 3, 0, QStringLiteral("io")}, {6, 12, 4, std::nullopt}};
  EXPECT_EQ(vpnConnectionIssue(Fault::handshake, two),
            vpnIssue(Fault::handshake) +
                QStringLiteral("\n\nПопытка 1 · IPv4 · ↑ 3  ↓ 0 · ошибка UDP\nПопытка 2 · IPv6 · ↑ 12  ↓ 4"));
  const std::vector<std::pair<const char*, const char*>> issues = {{"denied", "доступ запрещён"},
                                                                   {"refused", "соединение отклонено"},
                                                                   {"network", "сеть недоступна"},
                                                                   {"size", "пакет слишком велик"}};
  // A single attempt puts its tail at the very end of the text, so endsWith checks the separator
  // and the wording together.
  for (const auto& [word, text] : issues) {
    EXPECT_TRUE(vpnConnectionIssue(Fault::gateway, {{4, 1, 0, QString::fromLatin1(word)}})
                    .endsWith(QStringLiteral(" · ") + QString::fromUtf8(text)));
  }
  // Only the gateway-side kinds list attempts; no attempts, no list.
  EXPECT_EQ(vpnConnectionIssue(Fault::realmMismatch, two), vpnIssue(Fault::realmMismatch));
  EXPECT_EQ(vpnConnectionIssue(Fault::unavailable, two), vpnIssue(Fault::unavailable));
  // An empty list adds no blank line either: the result equals the plain text exactly.
  EXPECT_EQ(vpnConnectionIssue(Fault::dns, {}), vpnIssue(Fault::dns));
  // An issue word outside the known set is dropped together with its separator, so the raw word
  // does not reach the user. The counts still show.
  EXPECT_EQ(vpnConnectionIssue(Fault::tunnelServer, {{4, 5, 5, QStringLiteral("weird")}}),
            vpnIssue(Fault::tunnelServer) + QStringLiteral("\n\nПопытка 1 · IPv4 · ↑ 5  ↓ 5"));
}

// --- profile files ---------------------------------------------------------

std::optional<Fault> failureOf(const std::function<void()>& f) {
  // Only a Fault becomes a value here. An exception of another type passes through to GoogleTest,
  // which reports the case as failed.
  try {
    f();
  } catch (Fault fault) {
    return fault;
  }
  // Nothing was thrown. An accepted file therefore fails a comparison with an expected Fault, just
  // as a wrong Fault does.
  return std::nullopt;
}

TEST(ProfileFile, Checks) {
  QTemporaryDir dir;
  // Writes a file and returns its full path. The QFile is closed when the lambda ends, so the
  // bytes are on disk before readProfileFile opens the path.
  const auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  };
  const QByteArray text = "[Interface]\nPrivateKey = x\n";
  // The extension matches in capitals too, and the name keeps the spelling it has on disk.
  const PickedProfile upper = readProfileFile(write(QStringLiteral("PROFILE.CONF"), text));
  EXPECT_EQ(upper.name, QStringLiteral("PROFILE.CONF"));
  EXPECT_EQ(upper.raw, QString::fromUtf8(text));
  // The limit is inclusive: 64 * 1024 = 65536 bytes pass, and big.conf below, with 65537, is
  // refused. Each 'a' is one byte in UTF-8, so the decoded length equals the file size.
  EXPECT_EQ(readProfileFile(write(QStringLiteral("max.conf"), QByteArray(65536, 'a'))).raw.size(), 65536);

  struct Case {
    const char* name;
    QString file;
  };
  // The files are written while the table is built. In latin.conf the byte E9 would start a
  // three-byte UTF-8 sequence, but a newline follows in place of a continuation byte, so the text
  // cannot be decoded.
  const std::vector<Case> refused = {
      {"wrong name", write(QStringLiteral("profile.txt"), text)},
      {"empty", write(QStringLiteral("empty.conf"), QByteArray())},
      {"one byte too many", write(QStringLiteral("big.conf"), QByteArray(65537, 'a'))},
      {"not UTF-8", write(QStringLiteral("latin.conf"), QByteArray("Name = caf\xe9\n"))},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(failureOf([&] { readProfileFile(c.file); }), Fault::profile) << c.name;
  }
  // A file that cannot be opened is a different failure from one with bad contents: profileRead
  // asks the user to save and choose it again, profile to check what is in it.
  EXPECT_EQ(failureOf([&] { readProfileFile(dir.filePath(QStringLiteral("gone.conf"))); }), Fault::profileRead);

  // Control and bidirectional marks leave the display name.
  const QString tricky = QStringLiteral("work\u202Efnoc.exe\u2066\u0007.conf");
  // With U+202E left in, the letters after it would be drawn right to left and "fnoc.exe" would
  // read as "exe.conf". Only the three marks go; the other characters keep their order. The bytes
  // are passed directly, so no file with such a name has to exist.
  EXPECT_EQ(decodeProfile(tricky, text).name, QStringLiteral("workfnoc.exe.conf"));
}

// --- privacy text ----------------------------------------------------------

TEST(PrivacyBlocks, HeadingsAndParagraphs) {
  using B = PolicyBlock;
  // Blocks are divided at two newlines in a row. Of the three newlines before the last block, the
  // third stays as its first character, so the block does not start with '#' and counts as a
  // paragraph. "#слово" has no space after the mark: it is still a heading, but keeps the mark.
  // The outer spaces and the final newline are gone.
  const auto blocks = policyBlocks(
      QStringLiteral("  # Заголовок\n\n## Раздел\n\n#слово\n\nабзац\nвторая строка\n\n\n# не заголовок\n"));
  const std::vector<PolicyBlock> expected = {
      {B::title, QStringLiteral("Заголовок")},
      {B::heading, QStringLiteral("Раздел")},
      {B::heading, QStringLiteral("#слово")},
      {B::paragraph, QStringLiteral("абзац\nвторая строка")},
      {B::paragraph, QStringLiteral("\n# не заголовок")},
  };
  EXPECT_EQ(blocks, expected);
}

TEST(PrivacyBlocks, TheAssetParses) {
  QFile asset(QStringLiteral(PELLIX_PRIVACY_ASSET));
  ASSERT_TRUE(asset.open(QIODevice::ReadOnly));
  const auto blocks = policyBlocks(QString::fromUtf8(asset.readAll()));
  // ASSERT ends the case here, because front() on an empty vector is undefined behaviour.
  ASSERT_GT(blocks.size(), 4u);
  EXPECT_EQ(blocks.front().kind, PolicyBlock::title);
}

// The view builds its rich text from the blocks: markup in the text shows as text.
TEST(PrivacyBlocks, TheViewGetsEachBlockEscaped) {
  QTemporaryDir dir;
  QFile asset(dir.filePath(QStringLiteral("privacy-ru.md")));
  ASSERT_TRUE(asset.open(QIODevice::WriteOnly));
  asset.write("# Вы & мы\n\n<b>не</b> жирный\nи строка\n");
  // Closing flushes the text to disk before PrivacyText loads it.
  asset.close();
  // assetPath() gives a reference to a value shared beyond this case, so the old path is kept and
  // put back. That happens after the wait for loading but before the first ASSERT, which could
  // leave the function and let the temporary path reach later cases.
  const QString kept = PrivacyText::assetPath();
  PrivacyText::assetPath() = asset.fileName();
  PrivacyText text;
  const bool loaded = spinUntil([&] { return !text.loading(); });
  PrivacyText::assetPath() = kept;
  ASSERT_TRUE(loaded);
  ASSERT_EQ(text.blocks().size(), 2);
  const QVariantMap title = text.blocks()[0].toMap(), paragraph = text.blocks()[1].toMap();
  EXPECT_EQ(title.value(QStringLiteral("text")).toString(), QStringLiteral("Вы & мы"));
  EXPECT_EQ(title.value(QStringLiteral("html")).toString(), QStringLiteral("Вы &amp; мы"));
  // The typed tags come out escaped while the tag for the line break does not, so the newline has
  // to become markup after the escaping.
  EXPECT_EQ(paragraph.value(QStringLiteral("html")).toString(),
            QStringLiteral("&lt;b&gt;не&lt;/b&gt; жирный<br>и строка"));
}

// --- the VPN page ----------------------------------------------------------

const QUrl kOrigin(QStringLiteral("https://chat.example.org:8443"));
// The two profiles differ in the key, which lets a case tell whether the store holds the old text
// or the picked one.
const QString kProfile = QStringLiteral("[Interface]\nPrivateKey = stored\n");
const QString kPicked = QStringLiteral("[Interface]\nPrivateKey = picked\n");

// Gives each case its own store, clock, scripted library, tunnel and navigator. A case prepares
// the store and the replies, opens the page, calls its methods, waits with idle() and then reads
// the page's texts or the outcome of the task that opened it.
class VpnPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    native = std::make_shared<ScriptedAwg>();
    // The replies are read when a request arrives, so a case can assign openReply or inspectReply
    // between two steps. Other operations get an empty object.
    native->answer = [this](const Json& r) -> Json {
      const std::string op = r.value("op", "");
      if (op == "open") return openReply;
      if (op == "inspect") return inspectReply;
      return Json::object();
    };
    tunnel = AwgTunnel::create(kOrigin, store, native, clock.clock());
    navigator.define(QStringLiteral("ask"), QUrl(QStringLiteral("qrc:/ask.qml")), true);
    navigator.setHome(QStringLiteral("home"), new RouteModel);
  }
  void TearDown() override {
    // Closing the pages lets the waiting coroutines finish. They work on the fixture's navigator
    // and tunnel, so each must be done before the members are destroyed.
    navigator.closeAll();
    for (const auto& o : outcomes) EXPECT_TRUE(spinUntil([&] { return o->done; }, 1000));
  }

  // Writes to the store directly, without the tunnel, so the profile is saved but not yet checked.
  // Call it before open(), which loads what is stored.
  void storeProfile() { runTask(ProfileStore(kOrigin, store).write(kProfile, QStringLiteral("home.conf"), clock.now)); }

  // Opens the page and waits until it has loaded.
  VpnPage* open(bool fromWorkspace, ProfilePicker picker = {}) {
    // A QCoro task runs at once up to its first suspension, so the page is already on top when
    // drive() returns. The checks for busy and canLeave rely on this: they see the page before the
    // event loop has let loading finish.
    drive(openVpnPage(navigator, tunnel, fromWorkspace, std::move(picker)));
    auto* page = qobject_cast<VpnPage*>(navigator.topModel());
    EXPECT_NE(page, nullptr);
    EXPECT_TRUE(page->busy());
    EXPECT_FALSE(page->canLeave());
    idle(page);
    return page;
  }
  void idle(VpnPage* page) {
    EXPECT_TRUE(spinUntil([&] { return !page->busy(); }));
  }

  static ProfilePicker picks(std::optional<PickedProfile> profile) {
    // The lambda owns a copy of the profile, so the picker works after picks() has returned and
    // can be used more than once; PickCheckAndSave chooses twice.
    return [profile] { return give(profile); };
  }
  // Texts on the heap, as a read file gives them; a literal has no count to
  // get wrong.
  static QCoro::Task<std::optional<PickedProfile>> give(std::optional<PickedProfile> p) {
    // Building a QString from a pointer and a size copies the characters. A plain copy would go on
    // sharing the literal's data.
    if (p) p = PickedProfile(QString(p->name.constData(), p->name.size()), QString(p->raw.constData(), p->raw.size()));
    co_return p;
  }
  static QCoro::Task<std::optional<PickedProfile>> fail(Fault f) {
    throw f;
    // Not reached, but it makes the function a coroutine. Without it the exception would leave the
    // call itself instead of being kept in the task and thrown where the task is awaited.
    co_return std::nullopt;
  }
  // An exception that is not a Fault. PickerFailures expects the page to show it as profileRead.
  static QCoro::Task<std::optional<PickedProfile>> failOther() {
    throw std::runtime_error("disk");
    co_return std::nullopt;
  }

  // Two separate facts: done with an empty result means the page was left without an answer, while
  // done still false means it is open.
  struct Outcome {
    bool done = false;
    std::optional<VpnResult> result;
  };
  // Each page has its own outcome: an answer that comes late never lands
  // in another page's.
  void drive(QCoro::Task<std::optional<VpnResult>> task) {
    // The coroutine and the list share the outcome, so a late answer is written to live memory
    // even after another page has been opened.
    auto next = std::make_shared<Outcome>();
    run(std::move(task), next);
    outcomes.push_back(next);
  }
  // The outcome of the page opened last. At least one open() must come first, since back() on an
  // empty vector is undefined.
  const Outcome& outcome() const { return *outcomes.back(); }
  // Static, with both parameters by value: they live in the coroutine's frame, so the coroutine
  // needs neither the fixture nor the caller's variables while it is suspended.
  static QCoro::Task<> run(QCoro::Task<std::optional<VpnResult>> task, std::shared_ptr<Outcome> out) {
    out->result = co_await std::move(task);
    // Set after the result, so whoever sees done may read it. If the task throws, done stays false
    // and TearDown reports the case.
    out->done = true;
  }

  // Members are destroyed in reverse order. The store and the clock stand before the tunnel and
  // the navigator, and so outlive both.
  MemoryStore store;
  ManualClock clock;
  std::shared_ptr<ScriptedAwg> native;
  std::shared_ptr<AwgTunnel> tunnel;
  Navigator navigator;
  std::vector<std::shared_ptr<Outcome>> outcomes;
  // By default the library accepts: status 200 for a check, and no error for an inspected profile.
  Json openReply = {{"status", 200}, {"body", Json::object()}};
  Json inspectReply = Json::object();
};

TEST_F(VpnPageTest, FromTheWorkspaceWithAVerifiedProfile) {
  storeProfile();
  // Opens the tunnel before the page exists, which is why the page shows a connected profile and a
  // last check. StoredButNotOpen leaves this step out and gets other texts.
  runTask(tunnel->ensureReady());
  VpnPage* page = open(true);
  // The port belongs to the shown host because it is not the default one for HTTPS.
  EXPECT_EQ(page->realmHost(), QStringLiteral("chat.example.org:8443"));
  EXPECT_EQ(page->profileName(), QStringLiteral("home.conf"));
  EXPECT_EQ(page->profileState(), QStringLiteral("VPN подключён"));
  EXPECT_EQ(page->lastCheck(), QStringLiteral("Последняя проверка · 2025-03-01 14:05"));
  EXPECT_EQ(page->verifyText(), QStringLiteral("Проверить"));
  EXPECT_EQ(page->fileText(), QStringLiteral("Заменить профиль"));
  EXPECT_FALSE(page->fileFilled());
  EXPECT_TRUE(page->canRemove());
  EXPECT_FALSE(page->keepsOld());
  EXPECT_TRUE(page->error().isEmpty());
  EXPECT_TRUE(page->canLeave());
}

// With nothing stored the file button is filled and offers to choose instead of replace, and there
// is nothing to remove.
TEST_F(VpnPageTest, WithoutAProfile) {
  VpnPage* page = open(false);
  EXPECT_FALSE(page->hasName());
  EXPECT_EQ(page->fileText(), QStringLiteral("Выбрать файл .conf"));
  EXPECT_TRUE(page->fileFilled());
  EXPECT_FALSE(page->canRemove());
  EXPECT_TRUE(page->lastCheck().isEmpty());
  EXPECT_TRUE(navigator.back());
  EXPECT_TRUE(spinUntil([&] { return outcome().done; }));
  // Going back ends the task without a value, which differs from both removed and connected.
  EXPECT_FALSE(outcome().result);
}

TEST_F(VpnPageTest, StoredButNotOpen) {
  storeProfile();
  VpnPage* page = open(false);
  EXPECT_EQ(page->profileState(), QStringLiteral("Сохранён на этом устройстве"));
  EXPECT_EQ(page->verifyText(), QStringLiteral("Проверить и подключиться"));
}

TEST_F(VpnPageTest, PickRejectedByTheLibrary) {
  storeProfile();
  runTask(tunnel->ensureReady());
  // Set after ensureReady(), so the tunnel is already verified when the library starts to refuse.
  // The case then shows that a refused pick changes neither the stored name nor the open tunnel.
  inspectReply = {{"error", "unsupported"}};
  VpnPage* page = open(true, picks(PickedProfile(QStringLiteral("plain.conf"), kPicked)));
  page->choose();
  idle(page);
  EXPECT_EQ(page->error(), vpnIssue(Fault::unsupported));
  EXPECT_FALSE(page->picked());
  EXPECT_EQ(page->profileName(), QStringLiteral("home.conf"));
  EXPECT_TRUE(tunnel->verified());
}

TEST_F(VpnPageTest, PickerFailures) {
  struct Case {
    const char* name;
    ProfilePicker picker;
    Fault shown;
  };
  const std::vector<Case> cases = {
      {"bad file", [] { return fail(Fault::profile); }, Fault::profile},
      {"unreadable", [] { return fail(Fault::profileRead); }, Fault::profileRead},
      {"platform failure", [] { return failOther(); }, Fault::profileRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VpnPage* page = open(false, c.picker);
    page->choose();
    idle(page);
    EXPECT_EQ(page->error(), vpnIssue(c.shown));
    EXPECT_FALSE(page->picked());
    // Ends this round's page before the next one opens; outcome() refers to the latest page, so
    // the wait belongs to this round.
    navigator.back();
    spinUntil([&] { return outcome().done; });
  }
}

TEST_F(VpnPageTest, PickCheckAndSave) {
  // An old profile has to exist here: keepsOld() and the return to home.conf after cancelling
  // depend on it.
  storeProfile();
  VpnPage* page = open(false, picks(PickedProfile(QStringLiteral("new.conf"), kPicked)));
  page->choose();
  idle(page);
  EXPECT_TRUE(page->error().isEmpty());
  EXPECT_TRUE(page->picked());
  EXPECT_EQ(page->profileName(), QStringLiteral("new.conf"));
  EXPECT_EQ(page->profileState(), QStringLiteral("Ещё не сохранён"));
  EXPECT_TRUE(page->keepsOld());
  EXPECT_EQ(page->verifyText(), QStringLiteral("Проверить и сохранить"));
  EXPECT_EQ(page->fileText(), QStringLiteral("Выбрать другой файл"));
  EXPECT_FALSE(page->canRemove());
  EXPECT_TRUE(page->lastCheck().isEmpty());
  // Choosing already sends the picked text to the library for inspection, before a check is
  // started.
  EXPECT_EQ(native->last("inspect")["profile"], kPicked.toStdString());
  EXPECT_TRUE(runTask(ProfileStore(kOrigin, store).read())->profile == kProfile);  // not stored yet

  // A failed check keeps the pick and lists the gateway attempts.
  openReply = Json::parse(R"({"error":"handshake","attempts":[
      {"family":4,"sent":3,"received":0,"issue":"io"},{"family":4,"sent":3,"received":0}]})");
  // The page is busy from the call itself, before the event loop runs, so the refusal of back()
  // can be tested at once.
  page->verify();
  EXPECT_TRUE(page->busy());
  EXPECT_FALSE(navigator.back());  // blocked while it checks
  idle(page);
  const QStringList lines = page->error().split(u'\n');
  // Text, blank line and two attempts make four parts. ASSERT guards the indexes below.
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0], vpnIssue(Fault::handshake));
  EXPECT_EQ(lines[1], QString());
  EXPECT_EQ(lines[2], QStringLiteral("Попытка 1 · IPv4 · ↑ 3  ↓ 0 · ошибка UDP"));
  EXPECT_EQ(lines[3], QStringLiteral("Попытка 2 · IPv4 · ↑ 3  ↓ 0"));
  EXPECT_TRUE(page->picked());

  // Cancelling the pick clears it and the error.
  page->cancelPick();
  EXPECT_FALSE(page->picked());
  EXPECT_TRUE(page->error().isEmpty());
  // The pick was held by the page alone, so the name falls back to the stored profile.
  EXPECT_EQ(page->profileName(), QStringLiteral("home.conf"));

  // Picked again and checked: stored, and the page answers connected.
  openReply = {{"status", 200}, {"body", Json::object()}};
  page->choose();
  idle(page);
  page->verify();
  // Waits for the outcome and not through idle(): once the page has answered it may be gone, so
  // the pointer is not used again.
  EXPECT_TRUE(spinUntil([&] { return outcome().done; }));
  EXPECT_EQ(outcome().result, VpnResult::connected);
  EXPECT_EQ(runTask(ProfileStore(kOrigin, store).read())->profile, kPicked);
  EXPECT_TRUE(tunnel->verified());
}

TEST_F(VpnPageTest, FailedCheckWithoutGatewayKindShowsOnlyItsText) {
  storeProfile();
  VpnPage* page = open(false);
  // The reply does carry an attempt, so the equality below proves that the page leaves it out for
  // this kind. The page also stays open for another try.
  openReply = Json::parse(R"({"error":"realmMismatch","attempts":[{"family":4,"sent":3,"received":0}]})");
  page->verify();
  idle(page);
  EXPECT_EQ(page->error(), vpnIssue(Fault::realmMismatch));
  EXPECT_FALSE(outcome().done);
}

TEST_F(VpnPageTest, RemoveAsksFirst) {
  for (bool fromWorkspace : {true, false}) {
    SCOPED_TRACE(fromWorkspace);
    // Stored anew in each round, since the first one ends by deleting the profile.
    storeProfile();
    VpnPage* page = open(fromWorkspace);
    page->remove();
    auto* ask = qobject_cast<AskModel*>(navigator.topModel());
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->title(), QStringLiteral("Удалить профиль VPN?"));
    const QString keyStays = QStringLiteral("Прямое подключение не включится. Ключ на шлюзе останется действующим.");
    // The warning about signing out and losing drafts is added when the page was opened from the
    // workspace; the other round expects the key notice alone.
    EXPECT_EQ(ask->text(),
              fromWorkspace ? QStringLiteral("Вы выйдете из Zulip. Черновики будут удалены. ") + keyStays : keyStays);
    EXPECT_FALSE(page->canLeave());

    // Cancelled: nothing changes.
    ask->press(QStringLiteral("cancel"));
    idle(page);
    EXPECT_TRUE(runTask(ProfileStore(kOrigin, store).read()).has_value());
    EXPECT_TRUE(page->canRemove());

    // Tapping outside: nothing either.
    page->remove();
    // Leaving the dialog gives no button name, and the page must treat that like a cancel.
    qobject_cast<AskModel*>(navigator.topModel())->leave();
    idle(page);
    EXPECT_TRUE(runTask(ProfileStore(kOrigin, store).read()).has_value());

    // Confirmed: deleted, and the page answers removed.
    page->remove();
    qobject_cast<AskModel*>(navigator.topModel())->press(QStringLiteral("remove"));
    EXPECT_TRUE(spinUntil([&] { return outcome().done; }));
    EXPECT_EQ(outcome().result, VpnResult::removed);
    EXPECT_FALSE(runTask(ProfileStore(kOrigin, store).read()).has_value());
    // The tunnel has to forget the profile as well; clearing the store alone would leave its name
    // behind.
    EXPECT_FALSE(tunnel->profileName());
  }
}

// --- consent -------------------------------------------------------------

struct Consent {
  bool done = false;
  bool yes = false;
};
// The address is taken by value because the coroutine suspends while the dialog is open. The
// navigator and the Consent are used after that, so they must outlive the answer.
QCoro::Task<> ask(Navigator& navigator, QUrl address, Consent* out) {
  out->yes = co_await confirmTunnel(navigator, address);
  out->done = true;
}

TEST(ConsentTest, OnlyContinueAgrees) {
  Navigator navigator;
  navigator.setHome(QStringLiteral("home"), new RouteModel);
  const std::vector<std::pair<const char*, std::function<void(ConsentModel*)>>> ways = {
      {"continue", [](ConsentModel* m) { m->agree(); }},
      {"cancel", [](ConsentModel* m) { m->decline(); }},
      {"outside", [](ConsentModel* m) { m->leave(); }},
  };
  for (const auto& [name, way] : ways) {
    SCOPED_TRACE(name);
    Consent consent;
    ask(navigator, QUrl(QStringLiteral("https://chat.example.org:8443")), &consent);
    auto* model = qobject_cast<ConsentModel*>(navigator.topModel());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->host(), QStringLiteral("chat.example.org:8443"));
    EXPECT_EQ(navigator.topName(), QStringLiteral("tunnelConsent"));
    way(model);
    // The coroutine writes through a pointer to the local Consent, so the round may not end before
    // done is set.
    EXPECT_TRUE(spinUntil([&] { return consent.done; }));
    EXPECT_EQ(consent.yes, std::string(name) == "continue");
  }
}

TEST(ConsentTest, PrivacyOpensAboveTheDialog) {
  Navigator navigator;
  navigator.setHome(QStringLiteral("home"), new RouteModel);
  Consent consent;
  ask(navigator, QUrl(QStringLiteral("https://chat.example.org")), &consent);
  auto* model = qobject_cast<ConsentModel*>(navigator.topModel());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->host(), QStringLiteral("chat.example.org"));
  model->openPrivacy();
  EXPECT_EQ(navigator.topName(), QStringLiteral("privacy"));
  // back() closes just the privacy page. The dialog below keeps its state and its unanswered
  // question, so agreeing still works afterwards.
  EXPECT_TRUE(navigator.back());
  EXPECT_EQ(navigator.topName(), QStringLiteral("tunnelConsent"));
  EXPECT_FALSE(consent.done);
  model->agree();
  EXPECT_TRUE(spinUntil([&] { return consent.done; }));
  EXPECT_TRUE(consent.yes);
}

}  // namespace
}  // namespace pellix::screens
