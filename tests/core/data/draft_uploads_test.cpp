// The composer's attachments: adding, uploading with progress, failures,
// retries, cancelling and sending.
#include "core/draft_uploads.h"

#include "fake_route.h"
#include "qt_print.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace pellix;
using namespace pellix::testing;
using nlohmann::json;

namespace {

// Largest accepted file in bytes. It is below 1024, so the error text shows it as "1000 Б".
constexpr qint64 kLimit = 1000;

// Nothing is written under /tmp: the size is only claimed, so a test can pick any size without
// creating the file.
OutgoingPtr picked(const QString& name, qint64 size) {
  auto item = std::make_shared<Outgoing>();
  item->file = PickedFile{name, QStringLiteral("/tmp/") + name, size};
  return item;
}

// The send action: records what it was given, or fails.
struct Sent {
  QStringList texts;
  // Stays set until a test resets it, so every send fails in the meantime.
  std::optional<Fault> failure;
};

// Both parameters are taken by value because a coroutine copies them into its frame; a reference
// could dangle once the task has suspended.
QCoro::Task<void> recordSend(std::shared_ptr<Sent> sent, QString text) {
  // Makes the task really suspend, so submit() has to wait for the send instead of getting an
  // immediate result.
  co_await QCoro::sleepFor(std::chrono::milliseconds(1));
  // Thrown before the append, so texts lists only messages that went out.
  if (sent->failure) throw *sent->failure;
  sent->texts.append(text);
}

DraftUploads::Send sender(const std::shared_ptr<Sent>& sent) {
  // The lambda is no coroutine itself. It hands its captured pointer to recordSend(), so the
  // running task doesn't depend on the lambda staying alive.
  return [sent](QString text) { return recordSend(sent, std::move(text)); };
}

// gtest builds a new fixture for each test, so session, list and sent messages start empty every
// time.
struct Composer : ::testing::Test {
  FakeSession fake;
  DraftUploads list;
  std::shared_ptr<Sent> sent = std::make_shared<Sent>();

  // Runs the coroutine to its end. The result is true when the message was sent, and false when an
  // error blocks it, an upload fails or is cancelled, or just one item was retried. Exceptions
  // pass through to the test.
  bool submit(QString text, std::optional<qint64> maxLength = std::nullopt, OutgoingPtr retry = nullptr) {
    return runTask(list.submit(*fake.session, std::move(text), sender(sent), maxLength, std::move(retry)));
  }
  void expectIdle() {
    EXPECT_FALSE(list.busy());
    EXPECT_FALSE(list.sending());
  }
};

}  // namespace

TEST_F(Composer, AddChecksSizeNameAndCount) {
  QList<OutgoingPtr> eight;
  for (int i = 0; i < 8; ++i) eight.append(picked(QStringLiteral("f%1.txt").arg(i), 10));
  list.add(eight, kLimit);
  ASSERT_EQ(list.items().size(), 8);
  // Eight plus three would make 11, over the limit of 10, and the whole batch is refused rather
  // than its first two files. The next batch of two fits exactly.
  list.add({picked("a", 1), picked("b", 1), picked("c", 1)}, kLimit);
  EXPECT_EQ(list.items().size(), 8);

  // A file of exactly 1000 bytes passes. One byte more is still added, but with an error that
  // can't be retried, and it takes up a place in the list.
  list.add({picked("exact.bin", kLimit), picked("over.bin", kLimit + 1)}, kLimit);
  ASSERT_EQ(list.items().size(), 10);
  EXPECT_FALSE(list.items()[8]->error);
  EXPECT_EQ(list.items()[9]->error, QStringLiteral("Лимит файла — 1000 Б"));
  EXPECT_FALSE(list.items()[9]->canRetry());
  EXPECT_EQ(list.items()[9]->file.size, kLimit + 1);

  DraftUploads other;
  // Built like an item for an unreadable file: no path, and the error already set.
  auto unreadable = picked("gone.txt", 0);
  unreadable->file.path.clear();
  unreadable->error = QStringLiteral("Не удалось прочитать файл");
  other.add({picked("empty.txt", 0), picked(QString(256, u'x'), 5), picked("", 5), unreadable}, kLimit);
  ASSERT_EQ(other.items().size(), 4);
  EXPECT_EQ(other.items()[0]->error, QStringLiteral("Пустой файл"));
  EXPECT_EQ(other.items()[1]->error, QStringLiteral("Проверьте имя файла"));
  EXPECT_EQ(other.items()[2]->error, QStringLiteral("Проверьте имя файла"));
  // Compares pointers, so the list must hold the very item that was passed in.
  EXPECT_EQ(other.items()[3], unreadable);
  EXPECT_TRUE(other.hasErrors());
}

TEST_F(Composer, SubmitUploadsWithProgressThenSendsTextAndLinks) {
  list.add({picked(QStringLiteral("a.txt"), 400), picked(QStringLiteral("план [v2].pdf"), 800)}, kLimit);
  std::vector<qint64> progress;
  // Records the first item's progress while its upload runs. The emptiness check is needed because
  // the list is cleared after a successful send.
  QObject::connect(&list, &DraftUploads::changed, [&] {
    if (!list.items().isEmpty() && list.items()[0]->transfer) progress.push_back(list.items()[0]->sent);
  });
  EXPECT_TRUE(submit(QStringLiteral("Привет, вот файлы  \n")));
  // The 400 bytes arrive in steps of 100, with one signal for the start at 0.
  EXPECT_EQ(progress, (std::vector<qint64>{0, 100, 200, 300, 400}));
  ASSERT_EQ(sent->texts.size(), 1);
  // Trailing whitespace of the text goes, then each link takes a line. Square brackets would break
  // a Markdown label, so [v2] turns into (v2) there, while the address carries them as %5B and
  // %5D.
  EXPECT_EQ(sent->texts[0], QStringLiteral("Привет, вот файлы\n[a.txt](/user_uploads/2/ab/k1/a.txt)\n"
                                           "[план (v2).pdf](/user_uploads/2/ab/k2/план%20%5Bv2%5D.pdf)"));
  EXPECT_TRUE(list.items().isEmpty());
  expectIdle();
}

TEST_F(Composer, BlankTextSendsOnlyTheLinks) {
  list.add({picked("a.txt", 5), picked("b.txt", 5)}, kLimit);
  EXPECT_TRUE(submit(QStringLiteral("  \n ")));
  // The blank text leaves no empty line before the first link.
  EXPECT_EQ(sent->texts,
            QStringList{QStringLiteral("[a.txt](/user_uploads/2/ab/k1/a.txt)\n[b.txt](/user_uploads/2/ab/k2/b.txt)")});
}

TEST_F(Composer, EmptyFileBlocksSubmitUntilRemoved) {
  list.add({picked("a.txt", 5), picked("empty.txt", 0)}, kLimit);
  EXPECT_FALSE(submit(QStringLiteral("x")));
  // The item's error stops the submit before anything starts, so even the valid a.txt isn't
  // uploaded.
  EXPECT_TRUE(fake.files->uploads.empty());
  list.remove(list.items()[1]);
  EXPECT_TRUE(submit(QStringLiteral("x")));
}

TEST_F(Composer, FailedAttachmentIsRetriedAloneThenTheRestIsSent) {
  list.add({picked("a.txt", 5), picked("b.txt", 5), picked("c.txt", 5)}, kLimit);
  // Answers are used up in order, one per upload. The second reports success but its link points
  // to another host, so it counts as a failure. Uploads after these two succeed without a queued
  // answer.
  fake.files->uploadAnswers = {
      json{{"result", "success"}, {"url", "/user_uploads/2/ab/k1/a.txt"}},
      json{{"result", "success"}, {"url", "https://evil.example.net/user_uploads/2/ab/k/b.txt"}}};
  EXPECT_FALSE(submit(QStringLiteral("text")));
  EXPECT_EQ(fake.files->uploads.size(), 2);  // stopped at the first failure
  const OutgoingPtr b = list.items()[1];
  EXPECT_EQ(b->error, QStringLiteral("Сервер вернул неподходящую ссылку"));
  EXPECT_TRUE(b->canRetry());
  EXPECT_FALSE(b->transfer);
  EXPECT_FALSE(submit(QStringLiteral("text")));  // errors block a plain submit
  EXPECT_EQ(fake.files->uploads.size(), 2);

  // With a retry item, that item alone is uploaded. The result is false even though the upload
  // worked, because nothing is sent: c.txt still has no link.
  EXPECT_FALSE(submit(QStringLiteral("text"), std::nullopt, b));
  EXPECT_EQ(fake.files->uploads.size(), 3);
  EXPECT_EQ(fake.files->uploads.back().name, QStringLiteral("b.txt"));
  EXPECT_TRUE(b->link);
  EXPECT_FALSE(list.items()[2]->link);
  EXPECT_TRUE(sent->texts.isEmpty());

  // a.txt and b.txt keep their links, so this submit uploads c.txt alone, the fourth upload in
  // total, and then sends.
  EXPECT_TRUE(submit(QStringLiteral("text")));
  EXPECT_EQ(fake.files->uploads.size(), 4);
  EXPECT_EQ(fake.files->uploads.back().name, QStringLiteral("c.txt"));
  EXPECT_EQ(sent->texts.size(), 1);
}

TEST_F(Composer, FailureTexts) {
  struct Case {
    std::variant<json, Failure> answer;
    const char* text;
  };
  const Case cases[] = {
      {Failure{FileIssue::large}, "Сервер отклонил размер файла"},
      {Failure{FileIssue::invalid}, "Проверьте файл и выберите его заново"},
      {Failure{Fault::rate}, "Слишком много запросов. Повторите позже"},
      {Failure{Fault::rejected}, "Сервер отклонил файл. Проверьте права и квоту"},
      {Failure{Fault::unavailable}, "Загрузка не удалась. Проверьте соединение"},
      {Failure{FileIssue::offline}, "Загрузка не удалась. Проверьте соединение"},
      {json{{"result", "success"}}, "Проверьте файл и выберите его заново"},  // no link in the answer
  };
  for (const Case& c : cases) {
    // A new list per case, as an item with an error would block the next submit.
    DraftUploads one;
    one.add({picked("a.txt", 5)}, kLimit);
    fake.files->uploadAnswers = {c.answer};
    EXPECT_FALSE(runTask(one.submit(*fake.session, QStringLiteral("x"), sender(sent))));
    EXPECT_EQ(one.items()[0]->error, QString::fromUtf8(c.text));
    EXPECT_FALSE(one.busy());
  }
  // These two are checked on the function directly, without a submit.
  EXPECT_EQ(uploadFailureText(std::make_exception_ptr(FileIssue::cancelled)), QStringLiteral("Загрузка отменена"));
  EXPECT_EQ(uploadFailureText(std::make_exception_ptr(Fault::stale)), QStringLiteral("Войдите в Zulip заново"));
}

// A failed submit never leaves the composer locked.
TEST_F(Composer, EveryFailedSubmitUnlocksTheComposer) {
  list.add({picked("a.txt", 5)}, kLimit);
  // The 20 characters exceed the limit of 10, and this shows as an exception, not as false.
  EXPECT_THROW(submit(QString(20, u'x'), 10), MessageTooLong);
  expectIdle();
  // The upload had already finished when the length was refused, so its link is there for the next
  // try.
  EXPECT_TRUE(list.items()[0]->link);

  sent->failure = Fault::unavailable;
  EXPECT_THROW(submit(QStringLiteral("short"), 1000), Fault);
  expectIdle();
  // A failed send keeps the attachment; only a successful one empties the list.
  EXPECT_EQ(list.items().size(), 1);

  sent->failure.reset();
  EXPECT_TRUE(submit(QStringLiteral("short"), 1000));
  EXPECT_EQ(fake.files->uploads.size(), 1);  // the link was kept, nothing uploaded again

  list.add({picked("b.txt", 5)}, kLimit);
  // Unlike other upload failures, a lost login leaves submit() as an exception. The item gets its
  // error text as well, and the session is signed out.
  fake.files->uploadAnswers = {Failure{Fault::login}};
  try {
    submit(QStringLiteral("x"));
    // Without this line a submit that returns normally would pass unnoticed.
    ADD_FAILURE() << "login did not end the submit";
  } catch (Fault fault) {
    EXPECT_EQ(fault, Fault::login);
  }
  expectIdle();
  EXPECT_EQ(list.items()[0]->error, QStringLiteral("Войдите в Zulip заново"));
  EXPECT_FALSE(fake.session->signedIn());
}

TEST_F(Composer, CancelStopsTheRunningUpload) {
  list.add({picked("a.txt", 5), picked("b.txt", 5)}, kLimit);
  // Cancels from within the first file's running upload, at its second progress step.
  fake.files->onStep = [&](int step) {
    if (step == 2) list.cancel();
  };
  EXPECT_FALSE(submit(QStringLiteral("x")));
  EXPECT_EQ(list.items()[0]->error, QStringLiteral("Загрузка отменена"));
  // The second file is never started, and cancelled() still reports the cancel after the submit
  // has ended.
  EXPECT_EQ(fake.files->uploads.size(), 1);
  expectIdle();
  EXPECT_TRUE(list.cancelled());
}

TEST_F(Composer, CloseDuringAnUploadEndsTheSubmitQuietly) {
  list.add({picked("a.txt", 5), picked("b.txt", 5)}, kLimit);
  int changes = 0;
  bool closeDone = false;
  fake.files->onStep = [&](int step) {
    if (step != 1) return;
    // Connected just before close(), so the count covers signals from then on. None may arrive.
    QObject::connect(&list, &DraftUploads::changed, [&] { ++changes; });
    // The pointers are parameters, not captures: parameters live in the coroutine's frame, while
    // captures would vanish with the lambda when this callback returns, before close() is done.
    auto close = [](DraftUploads* l, bool* done) -> QCoro::Task<> {
      co_await l->close();
      *done = true;
    };
    close(&list, &closeDone);
  };
  EXPECT_FALSE(submit(QStringLiteral("x")));
  // Gives the event loop time to finish the close task, which nobody awaits.
  spin(std::chrono::milliseconds(5));
  EXPECT_TRUE(closeDone);
  EXPECT_TRUE(list.closed());
  EXPECT_TRUE(list.items().isEmpty());
  EXPECT_EQ(changes, 0);
  expectIdle();
  // A closed list ignores new files.
  list.add({picked("c.txt", 5)}, kLimit);
  EXPECT_TRUE(list.items().isEmpty());
  EXPECT_TRUE(sent->texts.isEmpty());
}

TEST(UploadLink, Answers) {
  const QUrl realm(QStringLiteral("https://chat.example.org"));
  struct Case {
    json answer;
    const char* name;
    const char* link;  // null: fails with `issue`
    FileIssue issue;
  };
  // url is used ahead of uri, and a url of the wrong type fails even beside a valid uri. A
  // filename in the answer replaces the given name unless it is empty. Parentheses in the address
  // become %28 and %29, since a bare ")" would end the Markdown link early.
  const Case cases[] = {
      {{{"url", "/user_uploads/2/ab/k/My%20file.pdf"}},
       "My file.pdf",
       "[My file.pdf](/user_uploads/2/ab/k/My%20file.pdf)",
       FileIssue::invalid},
      {{{"uri", "/user_uploads/2/ab/k/a(1).txt"}, {"filename", "a [1].txt"}},
       "ignored",
       "[a (1).txt](/user_uploads/2/ab/k/a%281%29.txt)",
       FileIssue::invalid},
      {{{"url", "/user_uploads/2/ab/k/%D0%BF%D0%BB%D0%B0%D0%BD%20v1.pdf"}},
       "план",
       "[план](/user_uploads/2/ab/k/план%20v1.pdf)",
       FileIssue::invalid},
      {{{"url", "/user_uploads/2/ab/k/%231.pdf"}}, "x", nullptr, FileIssue::external},  // "#" in a segment
      {{{"url", "/user_uploads/2/ab/k/it's!~*.txt"}}, "x", "[x](/user_uploads/2/ab/k/it's!~*.txt)", FileIssue::invalid},
      {{{"url", "https://other.example.org/user_uploads/2/ab/k/x.txt"}}, "x", nullptr, FileIssue::external},
      {{{"url", "/avatars/x.png"}}, "x", nullptr, FileIssue::external},
      {{{"url", 5}, {"uri", "/user_uploads/2/ab/k/x.txt"}}, "x", nullptr, FileIssue::invalid},
      {json::object(), "x", nullptr, FileIssue::invalid},
      {{{"url", "/user_uploads/2/ab/k/x.txt"}}, "  ", nullptr, FileIssue::invalid},
      {{{"url", "/user_uploads/2/ab/k/x.txt"}, {"filename", ""}},
       "given",
       "[given](/user_uploads/2/ab/k/x.txt)",
       FileIssue::invalid},
  };
  for (const Case& c : cases) {
    try {
      const QString link = uploadLink(realm, c.answer, QString::fromUtf8(c.name));
      // When a failure was expected but a link came back, it is compared with "<failure>" and the
      // row fails.
      EXPECT_EQ(link, c.link ? QString::fromUtf8(c.link) : QStringLiteral("<failure>")) << c.answer.dump();
    } catch (FileIssue issue) {
      EXPECT_EQ(c.link, nullptr) << c.answer.dump();
      EXPECT_EQ(issue, c.issue) << c.answer.dump();
    }
  }
}

TEST(UploadName, MakesNamesSafe) {
  // Outer spaces are trimmed. The slashes, the quote, the direction override U+202E and the
  // control character each become "_", and square brackets become round ones.
  EXPECT_EQ(uploadName(QStringLiteral("  a/b\\c\"d\u202Ee\x01[x].txt ")), QStringLiteral("a_b_c_d_e_(x).txt"));
  EXPECT_EQ(uploadName(QStringLiteral("Отчёт.pdf")), QStringLiteral("Отчёт.pdf"));
}

TEST(FileSize, Texts) {
  // KiB are rounded up, so 1025 bytes read "2 КиБ" and 1048575 still read "1024 КиБ". From 1048576
  // on, MiB with one decimal are used: 1572864 / 1048576 = 1.5.
  const std::pair<qint64, const char*> cases[] = {
      {0, "0 Б"},           {1023, "1023 Б"},     {1024, "1 КиБ"},          {1025, "2 КиБ"}, {1048575, "1024 КиБ"},
      {1048576, "1.0 МиБ"}, {1572864, "1.5 МиБ"}, {104857600, "100.0 МиБ"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(fileSize(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(DescribeOutgoing, ReadsNamesAndSizes) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Отчёт [финал].txt"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("hello");
  // Closing flushes the five bytes to disk; before that the size on disk could still be 0.
  file.close();
  const auto items = describeOutgoing({path, dir.filePath(QStringLiteral("missing.txt"))}, 2);
  ASSERT_EQ(items.size(), 2);
  // The displayed name has its brackets replaced, while the path keeps the real ones so the file
  // can be found.
  EXPECT_EQ(items[0]->file.name, QStringLiteral("Отчёт (финал).txt"));
  EXPECT_EQ(items[0]->file.size, 5);
  EXPECT_EQ(items[0]->file.path, path);
  EXPECT_FALSE(items[0]->error);
  // A missing file doesn't fail the pick; it comes back as an item with no path and an error.
  EXPECT_TRUE(items[1]->file.path.isEmpty());
  EXPECT_EQ(items[1]->error, QStringLiteral("Не удалось прочитать файл"));
  try {
    // Three paths exceed the limit of 2, which rejects the whole pick with an exception.
    describeOutgoing({path, path, path}, 2);
    ADD_FAILURE();
  } catch (const PickError& e) {
    EXPECT_EQ(e.code(), QStringLiteral("count"));
  }
}
