// Destinations, conversations, the book and the demonstration chats.
#include "core/chat_book.h"
#include "core/demo_book.h"

#include "qt_print.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace pellix;
using nlohmann::json;

// A direct destination sorts its ids and drops repeats, so {7, 3, 7} becomes {3, 7} and one set of
// people gives one key whatever order the caller used. The narrow is built from the same cleaned
// list.
TEST(Destination, KeysAndNarrows) {
  const Destination dm = Destination::direct({7, 3, 7});
  EXPECT_EQ(dm.recipients(), (QList<qint64>{3, 7}));
  EXPECT_EQ(dm.key(), QStringLiteral("dm:3,7"));
  EXPECT_EQ(dm.narrow(), json::parse(R"([{"operator": "dm", "operand": [3, 7]}])"));

  const Destination topic(QStringLiteral("Release"), 12);
  // The key lowers the topic while the narrow keeps its spelling, "Release". Equality ignores case
  // as well, so RELEASE and Release in stream 12 are one destination.
  EXPECT_EQ(topic.key(), QStringLiteral("stream:12:release"));
  EXPECT_EQ(topic.narrow(),
            json::parse(R"([{"operator": "channel", "operand": 12}, {"operator": "topic", "operand": "Release"}])"));
  EXPECT_EQ(Destination(QStringLiteral("RELEASE"), 12), topic);
  // Lowering has to cover more than ASCII, or Cyrillic topics that differ only in case would get
  // separate keys.
  EXPECT_EQ(Destination(QStringLiteral("Выпуск"), 3).key(), QStringLiteral("stream:3:выпуск"));
}

// The second argument is the reader's own id, which is left out of the message's recipients before
// they are compared. For reader 3, {5, 3} comes down to {5} and matches; for reader 4 nothing
// drops out and it does not.
TEST(Destination, MatchesMessage) {
  const json fromFive = json::parse(R"({"type": "private", "display_recipient": [{"id": 5}, {"id": 3}]})");
  const json withoutOwn = json::parse(R"({"type": "private", "display_recipient": [{"id": 5}, {"id": 9}]})");
  const json self = json::parse(R"({"type": "private", "display_recipient": [{"id": 3}]})");
  const json stream = json::parse(R"({"type": "stream", "stream_id": 12, "subject": "RELEASE"})");
  const Destination five = Destination::direct({5});
  EXPECT_TRUE(five.matchesMessage(fromFive, 3));
  EXPECT_FALSE(five.matchesMessage(withoutOwn, 3));
  EXPECT_FALSE(five.matchesMessage(fromFive, 4));
  // A note to oneself is the exception: the reader is the sole recipient, and the destination
  // names that same id.
  EXPECT_TRUE(Destination::direct({3}).matchesMessage(self, 3));
  EXPECT_TRUE(Destination(QStringLiteral("release"), 12).matchesMessage(stream, 3));
  EXPECT_FALSE(Destination(QStringLiteral("release"), 13).matchesMessage(stream, 3));
  EXPECT_FALSE(five.matchesMessage(stream, 3));
}

// With no own flag set, authorship falls back on the author "Вы"; an explicit false overrides that
// name. One's own entry is not unread even when its unread flag is set.
TEST(Entry, MineUnreadAndFlags) {
  Entry demo;
  demo.author = QStringLiteral("Вы");
  demo.unreadFlag = true;
  EXPECT_TRUE(demo.mine());
  EXPECT_FALSE(demo.unread());
  Entry other;
  other.author = QStringLiteral("Вы");
  other.ownFlag = false;
  other.unreadFlag = true;
  EXPECT_TRUE(other.unread());
  const Entry read = other.withFlags(true, false);
  EXPECT_TRUE(read.starred);
  EXPECT_FALSE(read.unread());
  EXPECT_TRUE(other.unreadFlag);  // the original stays
}

TEST(Conversation, PlaceholderAndMatching) {
  // With no entries, last() returns a placeholder with id 0, so callers can show a preview without
  // checking for an empty list.
  Conversation empty(QStringLiteral("Пусто"), std::nullopt, 0, 0, {});
  EXPECT_EQ(empty.last().text, QStringLiteral("Начните переписку"));
  EXPECT_EQ(empty.last().id, 0);

  ChatBook book;
  const auto topic = book.add(QStringLiteral("Сборка"), QStringLiteral("Разработка"), 1, 0, QStringLiteral("Игорь"),
                              QStringLiteral("Тесты Упали"), QStringLiteral("10:00"));
  const auto direct = book.add(QStringLiteral("Елена"), std::nullopt, 2, 2, QStringLiteral("Елена"),
                               QStringLiteral("План"), QStringLiteral("вчера"), Attachment::docx);
  struct Case {
    ConversationPtr c;
    const char* query;
    int filter;
    bool matches;
  };
  // The query is trimmed and compared without case, and it must match together with the filter.
  // Here "встречи.docx" occurs in neither the title, the author nor the text given to add(), so
  // the match comes through the attachment.
  const Case cases[] = {
      {topic, "", 0, true},
      {topic, "  упали ", 0, true},
      {topic, "разработка", 3, true},
      {topic, "игорь", 2, false},
      {topic, "тесты", 1, false},  // filter 1 hides it despite the match
      {direct, "встречи.docx", 2, true},
      {direct, "", 1, true},
      {direct, "", 3, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.c->matches(QString::fromUtf8(c.query), c.filter), c.matches) << c.query;
  // Even an empty book numbers new entries from 10001, above the ids 1 to 10000 that the
  // demonstration archive uses.
  EXPECT_EQ(topic->entries[0].id, 10001);
  EXPECT_EQ(direct->entries[0].id, 10002);
  EXPECT_EQ(book.nextId, 10003);
}

TEST(ChatBook, DemoSend) {
  ChatBook book;
  const auto a = book.add(QStringLiteral("A"), std::nullopt, 0, 0, QStringLiteral("Анна"), QStringLiteral("привет"),
                          QStringLiteral("09:00"));
  const auto b = book.add(QStringLiteral("B"), std::nullopt, 1, 0, QStringLiteral("Борис"), QStringLiteral("да"),
                          QStringLiteral("09:01"));
  // Blank text with nothing attached is not sent: no entry is added and the order of chats stays
  // as it was.
  book.send(b, QStringLiteral("   "));
  EXPECT_EQ(b->entries.size(), 1);
  EXPECT_EQ(book.chats.first(), a);

  b->draft = QStringLiteral("черновик");
  b->attachment = Attachment::pdf;
  // An attachment alone is enough to send. The blank text is stored as an empty string, the draft
  // and the attachment are cleared from the conversation, and the chat moves to the front.
  book.send(b, QStringLiteral("  "));
  ASSERT_EQ(b->entries.size(), 2);
  EXPECT_EQ(b->entries.last().text, QString());
  EXPECT_EQ(b->entries.last().attachment, Attachment::pdf);
  EXPECT_EQ(b->entries.last().author, QStringLiteral("Вы"));
  EXPECT_EQ(b->entries.last().time.size(), 5);
  EXPECT_TRUE(b->draft.isEmpty());
  EXPECT_FALSE(b->attachment);
  EXPECT_EQ(book.chats.first(), b);

  Conversation stranger(QStringLiteral("X"), std::nullopt, 0, 0, {});
  // The conversation lives on the stack, so the shared pointer needs a deleter that does nothing.
  // Sending to a conversation outside the book must leave it unchanged.
  book.send(std::shared_ptr<Conversation>(&stranger, [](Conversation*) {}), QStringLiteral("текст"));
  EXPECT_TRUE(stranger.entries.isEmpty());
}

TEST(DemoBook, FirstOrganisation) {
  const ChatBook book(false);
  ASSERT_EQ(book.chats.size(), 12);
  const auto& archive = book.chats[0];
  ASSERT_EQ(archive->entries.size(), 10000);
  EXPECT_EQ(archive->tone, 0);
  EXPECT_EQ(archive->unread, 0);
  // ASSERT stops at the first wrong id, where EXPECT could print thousands of failures.
  for (qsizetype i = 0; i < archive->entries.size(); ++i) ASSERT_EQ(archive->entries[i].id, i + 1);
  // Index 5049 holds id 5050, the entry at which the two pages of the long history overlap.
  EXPECT_EQ(archive->entries[5049].time, QStringLiteral("09:10"));
  EXPECT_NE(archive->entries[0].author, archive->entries[1].author);
  EXPECT_EQ(archive->entries[0].author, archive->entries[2].author);
  EXPECT_EQ(archive->entries[9997].attachment, Attachment::pdf);
  EXPECT_TRUE(archive->entries[9998].mine());
  EXPECT_FALSE(archive->destination);

  int direct = 0, unread = 0;
  QSet<QString> channels;
  QSet<int> tones;
  for (qsizetype i = 1; i < book.chats.size(); ++i) {
    const auto& c = book.chats[i];
    ASSERT_EQ(c->entries.size(), 1);
    // Ids continue straight after the archive: chats 1 to 11 hold entries 10001 to 10011, which
    // leaves 10012 as the next free id.
    EXPECT_EQ(c->entries[0].id, 10000 + i);
    if (c->channel) {
      channels.insert(*c->channel);
    } else {
      ++direct;
    }
    unread += c->unread;
    tones.insert(c->tone);
  }
  EXPECT_EQ(direct, 3);
  EXPECT_EQ(channels.size(), 4);
  // The sum leaves out the archive, whose own unread count is checked above to be zero.
  EXPECT_EQ(unread, 5);
  EXPECT_EQ(tones.size(), 6);
  EXPECT_EQ(book.nextId, 10012);

  // Search over the whole archive still finds a single old entry.
  const QString needle = QStringLiteral("№ 4321");
  EXPECT_EQ(std::count_if(archive->entries.cbegin(), archive->entries.cend(),
                          [&](const Entry& e) { return e.text.endsWith(needle); }),
            1);
}

TEST(DemoBook, SecondOrganisation) {
  const ChatBook book(true);
  ASSERT_EQ(book.chats.size(), 1);
  EXPECT_EQ(book.chats[0]->tone, 2);
  EXPECT_EQ(book.chats[0]->unread, 0);
  EXPECT_TRUE(book.chats[0]->channel);
  EXPECT_FALSE(book.chats[0]->entries[0].mine());
}

// The pages share entry 5050, and the merge takes them newest first but returns ascending ids.
// Keeping both copies of 5050 would give 9997 entries instead of 9996.
TEST(DemoBook, MergeHistoryDropsTheOverlap) {
  const auto pages = longHistory();
  ASSERT_EQ(pages.size(), 2);
  EXPECT_EQ(pages[0].last().id, 5050);
  EXPECT_EQ(pages[1].first().id, 5050);
  const QList<Entry> merged = mergeHistory({pages[1], pages[0]});
  EXPECT_EQ(merged.size(), 9996);
  EXPECT_EQ(merged.first().id, 1);
  EXPECT_EQ(merged.last().id, 9996);
}
