// The composer's controller over a signed-in session whose REST answers
// (the message send) and uploads the test gives by hand: picking and its
// limits, sequential uploads with progress, stopping and retrying, the
// quote, sending the text with the links, and failed sends.
#include "composer.h"
#include "core/live_chats.h"
#include "core/session.h"
#include "fake_gate.h"
#include "friendly_fault.h"
#include "held_files.h"
#include "live_support.h"

#include "harness/live_gate.h"
#include "harness/text.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::screens;
using lt::FakeGate;
using nlohmann::json;

namespace {

using namespace pellix::screens::testing;

// Copies the gate's routes and replaces just the upload transport. REST calls such as register and
// messages still reach the FakeGate, while uploads wait in HeldFiles.
RouteGate withFiles(const RouteGate& gate, std::shared_ptr<UploadTransport> files) {
  RouteGate::Routes routes = gate.routes();
  routes.files = std::move(files);
  return RouteGate(std::move(routes));
}

// A free coroutine taking its arguments by value, so the chat and the text live in its own frame.
// If the lambda that calls it were the coroutine, its captures would be gone once the lambda
// object is destroyed, even with the send still suspended.
QCoro::Task<> sendThrough(LiveChats* hub, ConversationPtr chat, QString text) {
  co_await hub->send(std::move(chat), std::move(text));
}

json uploaded(const char* path) { return {{"result", "success"}, {"msg", ""}, {"url", path}}; }

class ComposerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signInOverGate(session);
    hub = std::make_unique<LiveChats>(session, nullptr);
    // A pause that the hub asks of its waiter ends at once, whatever its length, so the tests
    // spend no real time on it.
    hub->setWaiter([](std::chrono::milliseconds) { return noop(); });
    composer = make(chat, hub.get());
  }

  // The composer goes first, while the hub and the session it works with still exist. Then endHeld
  // fails the held uploads and requests, since a coroutine left suspended would outlive the
  // fixture members it refers to.
  void TearDown() override {
    composer.reset();
    ct::endHeld(*files, gate, hub.get());
  }

  // With a hub, sending goes through LiveChats to the gate. Without one, the text is merely
  // recorded in demoSent. The callbacks capture the fixture, so a composer made here must not
  // outlive it.
  std::unique_ptr<Composer> make(ConversationPtr conversation, LiveChats* live) {
    Composer::Setup setup;
    setup.conversation = conversation;
    setup.live = live;
    if (live) {
      setup.onSend = [live, conversation](QString text) { return sendThrough(live, conversation, std::move(text)); };
    } else {
      setup.onSend = [this](QString text) {
        demoSent.append(text);
        return noop();
      };
    }
    setup.notice = [this](QString text) { notices.append(text); };
    return std::make_unique<Composer>(std::move(setup), Composer::Frame{});
  }
  static QCoro::Task<> noop() { co_return; }

  // A real local file of `size` bytes.
  QUrl file(const QString& name, qint64 size) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // Sets the length without writing content, which keeps even a file just over the thumbnail
    // limit cheap. Opening with WriteOnly truncates, so a test may create the same name twice.
    EXPECT_TRUE(f.resize(size));
    return QUrl::fromLocalFile(f.fileName());
  }
  // Picks the files through the dialog the composer asks for.
  void pick(const QList<QUrl>& chosen) {
    // The spy must exist before pickFiles, because the signal is expected during that call, with
    // no turn of the event loop. A failed ASSERT here leaves this helper but not the test that
    // called it.
    QSignalSpy asked(composer.get(), &Composer::fileDialogRequested);
    composer->pickFiles();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(composer->picking());
    composer->filesChosen(chosen);
    EXPECT_FALSE(composer->picking());
  }
  void addFiles(int n) {
    QList<QUrl> chosen;
    for (int i = 0; i < n; ++i) chosen.append(file(QString("f%1.txt").arg(i), 10));
    pick(chosen);
  }
  // Starts the event loop, whose registration brings the server's limits.
  void registerWith(json limits) {
    loop = lt::watch(hub->start());
    auto reg = gate.openFor("POST", "register");
    ASSERT_TRUE(reg);
    json answer = {{"result", "success"}, {"msg", ""}, {"queue_id", "q1"}, {"last_event_id", -1}};
    // Merges the test's limits into a minimal successful registration. A key given in both takes
    // the value from limits.
    answer.update(limits);
    FakeGate::answer(reg, answer);
    // Lets the hub take in the answer, because callers read its limits straight afterwards.
    lt::settle();
  }
  // The row is a position in the list as shown, not the order of picking. A file that moves to the
  // top becomes row 0 and pushes the others down.
  QString status(int row) const { return composer->attachments()->at(row).status; }

  FakeGate gate;
  std::shared_ptr<ct::HeldFiles> files = std::make_shared<ct::HeldFiles>();
  // Members are built in the order declared and destroyed in reverse. The session therefore has to
  // follow the gate and the files its initializer uses, and precede the hub that is built over it.
  ZulipSession session{withFiles(gate.gate(), files)};
  std::unique_ptr<LiveChats> hub;
  ConversationPtr chat =
      std::make_shared<Conversation>(u("План"), u("общий"), 0, 0, QList<Entry>{}, Destination(u("План"), 1));
  std::unique_ptr<Composer> composer;
  QStringList notices;
  QStringList demoSent;
  QTemporaryDir dir;
  std::shared_ptr<lt::Watch> loop;
};

TEST_F(ComposerTest, PickingChecksTheCountAndDescribesEachFile) {
  EXPECT_EQ(composer->inputHint(), u("В тему «План»"));
  // One byte past the limit, the smallest size that must get an icon in place of a thumbnail.
  const QUrl big = file("big.png", kLocalThumbnailBytes + 1);
  const QUrl photo = file("photo.JPG", 2048);
  // Five cases in one choice: a plain file, a path that was never created, a file of zero bytes, a
  // photo with an upper-case extension, and a photo over the thumbnail limit.
  pick({file("a.txt", 5), QUrl::fromLocalFile(dir.filePath("gone.pdf")), file("empty.csv", 0), photo, big});
  ASSERT_EQ(composer->count(), 5);
  // The first row with an error moves to the top.
  EXPECT_EQ(composer->listKey(), "-1,1");
  const auto& rows = *composer->attachments();
  // The missing file was picked second but is shown first. The other four keep their order behind
  // it: a.txt, empty.csv, photo.JPG, big.png.
  EXPECT_EQ(rows.at(0).name, "gone.pdf");
  EXPECT_EQ(rows.at(0).status, u("Не удалось прочитать файл"));
  EXPECT_TRUE(rows.at(0).error);
  EXPECT_FALSE(rows.at(0).canRetry) << "no local path, only removal";
  EXPECT_EQ(rows.at(0).icon, "pdf");
  EXPECT_EQ(rows.at(1).status, u("Вложение · 5 Б"));
  EXPECT_EQ(rows.at(2).status, u("Пустой файл"));
  EXPECT_EQ(rows.at(2).icon, "table");
  EXPECT_EQ(rows.at(3).thumbnail, photo);
  // 2048 bytes divided by 1024 gives 2 КиБ, while the 5 bytes of a.txt stay in plain bytes.
  EXPECT_EQ(rows.at(3).status, u("Вложение · 2 КиБ"));
  EXPECT_EQ(rows.at(4).icon, "image");
  EXPECT_TRUE(rows.at(4).thumbnail.isEmpty()) << "too large to decode for a thumbnail";
  // Five rows get the height of two, 2 × 62 = 124, so the rest must scroll. The compact form shows
  // one row, 62.
  EXPECT_EQ(composer->listHeight(), 124);
  composer->setCompact(true);
  EXPECT_EQ(composer->listHeight(), 62);
  EXPECT_EQ(composer->maxLines(), 2);
  composer->setCompact(false);
  EXPECT_FALSE(composer->canSend()) << "errors block the send";
  composer->send();
  EXPECT_TRUE(files->uploads.empty());

  // Removing the failed rows clears the block.
  composer->removeRow(0);
  // With gone.pdf away, empty.csv is the first error left and takes the top, so row 0 is again the
  // one to remove.
  EXPECT_EQ(composer->attachments()->at(0).status, u("Пустой файл"));
  composer->removeRow(0);
  EXPECT_EQ(composer->count(), 3);
  EXPECT_EQ(composer->listKey(), "-1,-1");
  EXPECT_TRUE(composer->canSend());
  EXPECT_TRUE(notices.isEmpty());
}

TEST_F(ComposerTest, CountLimitsEndInNotices) {
  addFiles(7);
  ASSERT_EQ(composer->count(), 7);
  QSignalSpy asked(composer.get(), &Composer::fileDialogRequested);
  composer->pickFiles();
  ASSERT_EQ(asked.size(), 1);
  // The signal carries the room left, 10 − 7 = 3, so the dialog can know the limit in advance.
  EXPECT_EQ(asked.at(0).at(0).toInt(), 3);
  // Four files for three places: the whole choice is refused, not cut down to the first three, so
  // the count stays at 7.
  composer->filesChosen({file("1", 1), file("2", 1), file("3", 1), file("4", 1)});
  EXPECT_EQ(notices, QStringList{u("Можно выбрать ещё файлов — 3")});
  EXPECT_EQ(composer->count(), 7);
  EXPECT_FALSE(composer->picking());

  // A dismissed dialog adds nothing.
  composer->pickFiles();
  composer->pickDismissed();
  EXPECT_FALSE(composer->picking());
  EXPECT_EQ(composer->count(), 7);

  // Exactly filling the room is allowed: 7 + 3 = 10.
  pick({file("1", 1), file("2", 1), file("3", 1)});
  ASSERT_EQ(composer->count(), 10);
  // Both records are emptied so that the checks below see just the attempt made with a full list.
  notices.clear();
  asked.clear();
  composer->pickFiles();
  EXPECT_EQ(notices, QStringList{u("Можно прикрепить до 10 файлов")});
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_FALSE(composer->picking());
}

TEST_F(ComposerTest, AnOrganisationWithoutUploadsIsToldBeforeAnyDialog) {
  registerWith({{"max_file_upload_size_mib", 0}});
  // Zero is a real limit meaning that uploads are off, and must not be read as "no limit given".
  ASSERT_EQ(hub->maxUploadBytes(), 0);
  QSignalSpy asked(composer.get(), &Composer::fileDialogRequested);
  composer->pickFiles();
  EXPECT_EQ(notices, QStringList{u("Загрузка файлов отключена в организации")});
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_FALSE(composer->picking());
}

TEST_F(ComposerTest, UploadsRunOneAfterTheOtherWithProgressThenTheTextAndLinksAreSent) {
  // The sizes serve the progress checks below, and the brackets in the second name test how it is
  // written into a Markdown link.
  pick({file("a.txt", 400), file(u("фото [1].png"), 800)});
  // The trailing spaces stay in the draft as typed but are cut from the message that goes out.
  composer->setInput(u("Вот файлы  "));
  EXPECT_EQ(chat->draft, u("Вот файлы  "));
  QSignalSpy sent(composer.get(), &Composer::sent);
  QSignalSpy focus(composer.get(), &Composer::releaseFocus);
  ASSERT_TRUE(composer->canSend());
  composer->send();
  lt::settle();
  EXPECT_EQ(focus.size(), 1);
  EXPECT_TRUE(composer->sending());
  EXPECT_FALSE(composer->canSend());
  ASSERT_EQ(files->uploads.size(), 1u) << "one upload at a time";
  EXPECT_TRUE(composer->uploading());
  EXPECT_EQ(status(0), u("Загрузка · 0%"));
  EXPECT_TRUE(composer->attachments()->at(0).removable);
  EXPECT_EQ(composer->attachments()->at(0).removeTip, u("Отменить загрузку"));
  EXPECT_FALSE(composer->attachments()->at(1).removable) << "no removal while sending";

  auto first = files->running();
  // 100 of 400 bytes gives 25%.
  first->progress(100);
  lt::settle();
  EXPECT_EQ(status(0), u("Загрузка · 25%"));
  EXPECT_DOUBLE_EQ(composer->attachments()->at(0).progress, 0.25);
  // All 400 bytes are out but the server has not answered, so the row shows that it is waiting and
  // not a finished upload.
  first->progress(400);
  lt::settle();
  EXPECT_EQ(status(0), u("Ожидаем ответ Zulip"));
  first->answer(uploaded("/user_uploads/2/ab/k1/a.txt"));
  lt::settle();

  ASSERT_EQ(files->uploads.size(), 2u);
  // The uploading item moves to the top.
  EXPECT_EQ(composer->listKey(), "1,1");
  // Square brackets delimit the label of a Markdown link, so the name uses round ones. The address
  // from the server keeps its own encoding, %5B1%5D.
  EXPECT_EQ(composer->attachments()->at(0).name, u("фото (1).png"));
  EXPECT_EQ(status(1), u("Загружено · 400 Б"));
  EXPECT_TRUE(composer->attachments()->at(1).uploaded);
  files->running()->answer(uploaded("/user_uploads/2/ab/k2/фото%20%5B1%5D.png"));
  lt::settle();

  auto post = gate.openFor("POST", "messages");
  ASSERT_TRUE(post);
  // The links follow the order of picking, a.txt first, although the list showed the second file
  // on top during its upload.
  EXPECT_EQ(
      post->request.form.value("content"),
      u("Вот файлы\n[a.txt](/user_uploads/2/ab/k1/a.txt)\n[фото (1).png](/user_uploads/2/ab/k2/фото%20%5B1%5D.png)"));
  // Uploading and sending are separate states: the uploads are over, but the send lasts until the
  // message itself is answered.
  EXPECT_FALSE(composer->uploading());
  EXPECT_TRUE(composer->sending());
  FakeGate::answer(post, {{"result", "success"}, {"msg", ""}, {"id", 901}});
  lt::settle();
  EXPECT_FALSE(composer->sending());
  EXPECT_EQ(sent.size(), 1);
  EXPECT_TRUE(composer->input().isEmpty());
  EXPECT_TRUE(chat->draft.isEmpty());
  EXPECT_EQ(composer->count(), 0);
  EXPECT_TRUE(composer->sendError().isEmpty());
}

TEST_F(ComposerTest, StopCancelsTheUploadAndAFailedFileIsRetriedAlone) {
  pick({file("a.txt", 10), file("b.txt", 10)});
  composer->send();
  lt::settle();
  // Half of the 10 bytes, so the stop hits an upload that is under way and not one that has yet to
  // begin.
  files->running()->progress(5);
  lt::settle();
  composer->stop();
  lt::settle();
  EXPECT_FALSE(composer->sending());
  EXPECT_FALSE(composer->uploading());
  EXPECT_EQ(status(0), u("Загрузка отменена"));
  EXPECT_TRUE(composer->attachments()->at(0).canRetry);
  // A cancelled file counts as an error and blocks the send until it is retried or removed.
  EXPECT_FALSE(composer->canSend());
  EXPECT_EQ(files->uploads.size(), 1u);
  EXPECT_FALSE(gate.openFor("POST", "messages"));

  // The retry uploads only that file and sends nothing.
  composer->retry(0);
  lt::settle();
  ASSERT_EQ(files->uploads.size(), 2u);
  EXPECT_EQ(files->uploads.back()->file.name, "a.txt");
  files->running()->answer(uploaded("/user_uploads/2/ab/k1/a.txt"));
  lt::settle();
  EXPECT_FALSE(composer->sending());
  EXPECT_EQ(gate.count("POST", "messages"), 0u);
  EXPECT_EQ(status(0), u("Загружено · 10 Б"));
  // b.txt has not been uploaded yet, and this does not block: the next send uploads it first.
  EXPECT_TRUE(composer->canSend());

  // The row's remove button cancels a running upload, too.
  composer->send();
  lt::settle();
  // a.txt already has its link from the retry, so the third upload is for b.txt.
  ASSERT_EQ(files->uploads.size(), 3u);
  EXPECT_EQ(files->uploads.back()->file.name, "b.txt");
  ASSERT_TRUE(composer->attachments()->at(0).uploading);
  composer->removeRow(0);
  lt::settle();
  // Removing a row during its upload cancels the upload and keeps the row, so the file can still
  // be retried.
  EXPECT_EQ(composer->count(), 2);
  EXPECT_EQ(composer->listKey(), "-1,1");
  EXPECT_EQ(status(0), u("Загрузка отменена"));
  // Locked: no retry.
  composer->setFrame({Look{}, true});
  composer->retry(0);
  lt::settle();
  EXPECT_EQ(files->uploads.size(), 3u);
}

TEST_F(ComposerTest, TheQuoteGoesBeforeTheTextAndTextTypedMeanwhileSurvives) {
  Entry quoted;
  quoted.author = u("Борис");
  quoted.text = u("Когда созвон?");
  // The first argument is the Markdown that goes into the message. The entry supplies the author
  // and text shown above the input.
  composer->setQuote(u("> Когда созвон?\n\n"), quoted);
  EXPECT_TRUE(composer->hasQuote());
  EXPECT_EQ(composer->quoteAuthor(), u("Борис"));
  EXPECT_EQ(composer->quoteText(), u("Когда созвон?"));

  // A quote alone is not sent.
  composer->setInput(u("   "));
  EXPECT_FALSE(composer->canSend());
  composer->send();
  EXPECT_EQ(gate.count("POST", "messages"), 0u);

  composer->setInput(u("В три"));
  composer->send();
  lt::settle();
  auto post = gate.openFor("POST", "messages");
  ASSERT_TRUE(post);
  // The quote brings its own blank line, so the text is joined to it with nothing added between
  // them.
  EXPECT_EQ(post->request.form.value("content"), u("> Когда созвон?\n\nВ три"));
  composer->removeQuote();
  EXPECT_TRUE(composer->hasQuote()) << "the quote stays while sending";
  // The input now differs from the text being sent, so success must not clear it. Unchanged input
  // is emptied, as the upload test above shows.
  composer->setInput(u("В три, да"));
  FakeGate::answer(post, {{"result", "success"}, {"msg", ""}, {"id", 902}});
  lt::settle();
  EXPECT_EQ(composer->input(), u("В три, да"));
  EXPECT_TRUE(composer->hasQuote());
  composer->removeQuote();
  EXPECT_FALSE(composer->hasQuote());
}

// A view made while the send runs (the workspace rebuilt) must not offer the
// text again: the draft is empty from the start of the send.
TEST_F(ComposerTest, TheDraftIsEmptiedBeforeTheSendIsAwaited) {
  composer->setInput(u("Готово"));
  ASSERT_EQ(chat->draft, u("Готово"));
  composer->send();
  lt::settle();
  auto post = gate.openFor("POST", "messages");
  ASSERT_TRUE(post);
  EXPECT_TRUE(chat->draft.isEmpty());
  // A second composer over the same conversation stands for the rebuilt view. It takes its input
  // from the shared draft, which is empty although the request is still open.
  EXPECT_TRUE(make(chat, hub.get())->input().isEmpty());
  FakeGate::answer(post, {{"result", "success"}, {"msg", ""}, {"id", 904}});
  lt::settle();
  EXPECT_TRUE(chat->draft.isEmpty());
  EXPECT_TRUE(composer->input().isEmpty());
}

TEST_F(ComposerTest, AFailedSendKeepsEverythingAndTheNextSendDoesNotUploadAgain) {
  struct Case {
    Fault fault;
    QString text;
  };
  // When the server is unavailable the message may have arrived all the same, so the user is told
  // to look before repeating. The other two faults are refusals and use the common wording.
  const QString unconfirmed = u("Отправка не подтверждена. Проверьте чат перед повтором.");
  const std::vector<Case> cases = {{Fault::unavailable, unconfirmed},
                                   {Fault::rejected, friendlyFault(Fault::rejected)},
                                   {Fault::rate, friendlyFault(Fault::rate)}};
  pick({file("a.txt", 10)});
  composer->setInput(u("смотри"));
  size_t uploads = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(toString(c.fault));
    composer->send();
    lt::settle();
    // An upload runs in the first round alone. Later rounds find none, because the file still has
    // its link.
    if (auto running = files->running()) running->answer(uploaded("/user_uploads/2/ab/k1/a.txt"));
    lt::settle();
    auto post = gate.openFor("POST", "messages");
    ASSERT_TRUE(post);
    FakeGate::fail(post, c.fault);
    lt::settle();
    EXPECT_EQ(composer->sendError(), c.text);
    EXPECT_EQ(composer->input(), u("смотри"));
    // The draft was emptied when the send began, so a failure has to put the text back.
    EXPECT_EQ(chat->draft, u("смотри"));
    ASSERT_EQ(composer->count(), 1);
    EXPECT_EQ(status(0), u("Загружено · 10 Б"));
    EXPECT_TRUE(composer->canSend());
    EXPECT_FALSE(composer->sending());
    // Read again in each round, so an upload repeated in a later one would raise the final count
    // above 1.
    uploads = files->uploads.size();
  }
  EXPECT_EQ(uploads, 1u) << "the link is kept; later sends do not upload again";

  composer->send();
  lt::settle();
  EXPECT_TRUE(composer->sendError().isEmpty()) << "a new send clears the error";
  auto post = gate.openFor("POST", "messages");
  ASSERT_TRUE(post);
  FakeGate::answer(post, {{"result", "success"}, {"msg", ""}, {"id", 903}});
  lt::settle();
  EXPECT_EQ(composer->count(), 0);
  EXPECT_TRUE(composer->input().isEmpty());
}

TEST_F(ComposerTest, AMessageTooLongWithItsLinksKeepsTheUploads) {
  // The text has 15 characters, the line break 1 and the link 46, together 62 and so over 60. With
  // the shorter text it is 5 + 1 + 46 = 52, which fits.
  registerWith({{"max_message_length", 60}});
  ASSERT_EQ(hub->maxMessageLength(), 60);
  pick({file("report.txt", 10)});
  composer->setInput(u("Отчёт за неделю"));
  composer->send();
  lt::settle();
  files->running()->answer(uploaded("/user_uploads/2/ab/k1/report.txt"));
  lt::settle();
  EXPECT_EQ(composer->sendError(), u("Сообщение вместе со ссылками слишком длинное. Сократите текст."));
  // The length is known only once the server has given the link, so the check comes after the
  // upload and before the post.
  EXPECT_FALSE(gate.openFor("POST", "messages"));
  EXPECT_EQ(status(0), u("Загружено · 10 Б"));
  EXPECT_EQ(composer->input(), u("Отчёт за неделю"));

  // Shortened, it goes out without a second upload.
  composer->setInput(u("Отчёт"));
  composer->send();
  lt::settle();
  auto post = gate.openFor("POST", "messages");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->request.form.value("content"), u("Отчёт\n[report.txt](/user_uploads/2/ab/k1/report.txt)"));
  EXPECT_EQ(files->uploads.size(), 1u);
}

TEST_F(ComposerTest, TheDemoOffersItsTwoAttachments) {
  auto demo = std::make_shared<Conversation>(u("Вера"), std::nullopt, 0, 0, QList<Entry>{});
  composer = make(demo, nullptr);
  EXPECT_EQ(composer->inputHint(), u("Сообщение"));
  QSignalSpy asked(composer.get(), &Composer::demoDialogRequested);
  composer->pickFiles();
  ASSERT_EQ(asked.size(), 1);
  // The demo asks through a signal of its own and never enters the picking state, so there is
  // nothing to dismiss.
  EXPECT_FALSE(composer->picking());
  EXPECT_EQ(composer->demoNames(), (QStringList{u("Смета проекта.pdf"), u("План встречи.docx")}));
  // The argument is an index into demoNames: 0 is the PDF, 1 the DOCX that remains.
  composer->demoChosen(0);
  composer->demoChosen(1);
  ASSERT_EQ(composer->count(), 1) << "a new choice replaces the previous one";
  const auto& row = composer->attachments()->at(0);
  EXPECT_TRUE(row.demo);
  EXPECT_EQ(row.name, u("План встречи.docx"));
  EXPECT_EQ(row.icon, "document");
  EXPECT_EQ(row.status, u("Вложение · Демо"));
  EXPECT_EQ(composer->listHeight(), 62);
  EXPECT_TRUE(composer->canSend()) << "an attachment alone may be sent";
  composer->removeRow(0);
  // The demo's choice is stored in the conversation itself, so removing the row has to clear it
  // there too.
  EXPECT_FALSE(demo->attachment);
  EXPECT_FALSE(composer->canSend());

  composer->setInput(u("привет"));
  composer->send();
  lt::settle();
  EXPECT_EQ(demoSent, QStringList{u("привет")});
  EXPECT_TRUE(composer->input().isEmpty());
}

// The last extension decides, in either case of letters: a.PDF is a pdf, but k.pdf.exe is a plain
// file. A name without a dot is a plain file as well.
TEST(AttachmentIcon, ByExtension) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"a.PDF", "pdf"},      {"b.xls", "table"},     {"c.xlsx", "table"}, {"d.csv", "table"},
      {"e.doc", "document"}, {"f.docx", "document"}, {"g.jpeg", "image"}, {"h.webp", "image"},
      {"i.gif", "image"},    {"j.tar.gz", "file"},   {"README", "file"},  {"k.pdf.exe", "file"}};
  for (const auto& [name, icon] : cases) EXPECT_EQ(attachmentIcon(u(name)), u(icon)) << name;
}

}  // namespace
