// One window of server messages into conversations, echoes and the cache.
#include "core/fault.h"
#include "core/server_history.h"

#include "qt_print.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace pellix;
using nlohmann::json;

namespace {

// Feeds hand-built pages of server messages, as JSON, to a ServerHistory and checks what comes
// out: conversations and their order, unread counts, echoes of sent messages and the cache of
// parsed content. The helpers build valid messages, and a test then changes the members it is
// about. A page goes in through replace(); results are read back through book(), the ordered list
// of chats, and conversations(), which finds a chat by its key. Conversations are shared objects,
// so a pointer taken before a later replace() shows that call's changes too.
constexpr qint64 kOwn = 3;
const QUrl kRealm(QStringLiteral("https://chat.example.org"));

// By default the message comes from user 5, not kOwn, and is already read, so it adds nothing to
// an unread count. The content is made from the id, so two ids never share the same HTML. The
// timestamp is the same for both, which leaves the id to decide the order.
json streamMessage(qint64 id, const char* topic, qint64 sender = 5, json flags = json::array({"read"})) {
  return {{"id", id},
          {"type", "stream"},
          {"subject", topic},
          {"stream_id", 12},
          {"display_recipient", "general"},
          {"sender_id", sender},
          {"sender_full_name", sender == kOwn ? "Me Myself" : "Anna Smirnova"},
          {"timestamp", 1527921326},
          {"content", "<p>message " + std::to_string(id) + "</p>"},
          {"content_type", "text/html"},
          {"flags", flags},
          {"reactions", json::array()}};
}

// Starts from a stream message and swaps what differs: stream_id has to go, and display_recipient
// turns from a channel name into a list of people, which in these tests includes kOwn itself.
json directMessage(qint64 id, json recipients, qint64 sender = 5) {
  json m = streamMessage(id, "", sender);
  m["type"] = "private";
  m["display_recipient"] = recipients;
  m.erase("stream_id");
  return m;
}

json person(qint64 id, const char* name) { return {{"id", id}, {"full_name", name}, {"email", "x@example.org"}}; }

// Keeps the order of the book, so a comparison with a list checks the sorting and the titles at
// once.
QStringList titles(const ServerHistory& h) {
  QStringList out;
  for (const auto& c : h.book().chats) out.append(c->title);
  return out;
}

}  // namespace

// The calendar date decides, not the hours gone by: 23:59 on the evening before is only 18 hours
// back from 18:00, yet it gives "20.12". The same day and month a year earlier must not pass for
// today, so it gives "21.12", without the year.
TEST(LocalTime, TodayGivesTheTimeOtherwiseTheDate) {
  const QDateTime now(QDate(2026, 12, 21), QTime(18, 0));
  EXPECT_EQ(localTime(QDateTime(QDate(2026, 12, 21), QTime(9, 5)), now), QStringLiteral("09:05"));
  EXPECT_EQ(localTime(QDateTime(QDate(2026, 12, 20), QTime(23, 59)), now), QStringLiteral("20.12"));
  EXPECT_EQ(localTime(QDateTime(QDate(2025, 12, 21), QTime(9, 5)), now), QStringLiteral("21.12"));
}

// Chats are sorted by their newest message id, highest first: 25, 23, 21, 20. The page lists them
// in another order, so the position in the page cannot produce this result.
TEST(ServerHistory, ConversationsTitlesAndOrder) {
  ServerHistory h(kOwn, kRealm);
  json page = json::array({
      directMessage(20, json::array({person(3, "Me Myself")}), kOwn),
      streamMessage(21, ""),
      streamMessage(22, "Release"),
      streamMessage(25, "RELEASE"),
      directMessage(23, json::array({person(9, "Zed"), person(3, "Me"), person(5, "Anna")})),
      streamMessage(24, "Release"),  // also: out of order in the list
      json("not a message"),
      {{"id", 26}, {"type", "unknown"}},
  });
  h.replace(page);
  // "Release" and "RELEASE" are one chat, titled by message 25, the highest id, although 24 stands
  // later in the page. An empty topic and a chat with oneself get fixed titles.
  EXPECT_EQ(titles(h), (QStringList{"RELEASE", "Anna, Zed", "Без темы", "Заметки себе"}));
  // A direct chat is keyed by the other people's ids in ascending order, so 9, 3, 5 becomes
  // "dm:5,9". With nobody else left, the own id is the key.
  EXPECT_TRUE(h.conversations().contains(QStringLiteral("dm:3")));
  EXPECT_TRUE(h.conversations().contains(QStringLiteral("stream:12:")));
  EXPECT_TRUE(h.conversations().contains(QStringLiteral("dm:5,9")));
  // The topic is in lower case in the key, while the title keeps the case it was written in.
  const auto release = h.conversations().value(QStringLiteral("stream:12:release"));
  ASSERT_EQ(release->entries.size(), 3);
  EXPECT_EQ(release->entries[0].id, 22);
  EXPECT_EQ(release->channel, QStringLiteral("general"));
  EXPECT_EQ(release->tone, 0);
  EXPECT_EQ(release->entries[0].text, QStringLiteral("message 22"));
  EXPECT_EQ(release->entries[0].author, QStringLiteral("Anna Smirnova"));
  // The own name from the server, "Me Myself", is replaced by a fixed word.
  EXPECT_EQ(h.conversations().value(QStringLiteral("dm:3"))->entries[0].author, QStringLiteral("Вы"));
  EXPECT_EQ(h.oldestId(), 20);
  // The page has eight elements. The bare string is not counted, but the object of unknown type
  // is, though it makes no conversation.
  EXPECT_EQ(h.depth(), 7);  // message objects only
}

// Message 2 is the user's own and lacks the "read" flag, so it must not count; message 3 is read.
// That leaves message 1.
TEST(ServerHistory, UnreadCountsSkipOwnMessages) {
  ServerHistory h(kOwn, kRealm);
  h.replace(json::array({streamMessage(1, "t", 5, json::array()), streamMessage(2, "t", kOwn, json::array()),
                         streamMessage(3, "t", 5, json::array({"read", "starred"}))}));
  const auto c = h.book().chats[0];
  EXPECT_EQ(c->unread, 1);
  EXPECT_TRUE(c->entries[2].starred);

  // Flags are changed inside the existing conversation, so the pointer c sees the new count
  // without another replace(). Marking the own message 2 as read must not push the count below
  // zero.
  h.applyRead({1, 2}, true);
  EXPECT_EQ(c->unread, 0);
  EXPECT_FALSE(c->entries[0].unreadFlag);
  EXPECT_FALSE(c->entries[1].unreadFlag);
  h.applyRead({1}, false);
  EXPECT_EQ(c->unread, 1);
  h.applyRead({1}, false);  // already unread: nothing changes
  EXPECT_EQ(c->unread, 1);
}

// depth() counts message objects as they arrive, duplicates included, while a conversation holds
// an id once.
TEST(ServerHistory, DuplicatesAndPrepend) {
  ServerHistory h(kOwn, kRealm);
  h.replace(json::array({streamMessage(10, "t"), streamMessage(10, "t"), streamMessage(11, "u")}));
  EXPECT_EQ(h.depth(), 3);
  EXPECT_EQ(h.book().chats[0]->entries.size(), 1);

  // With true the page is added to the window as older messages. Message 10 comes a second time:
  // depth goes from 3 to 6, but "t" gains just message 5, placed before 10.
  h.replace(json::array({streamMessage(5, "t"), streamMessage(10, "t"), streamMessage(4, "v")}), true);
  EXPECT_EQ(h.depth(), 6);
  EXPECT_EQ(h.oldestId(), 4);
  const auto t = h.conversations().value(QStringLiteral("stream:12:t"));
  ASSERT_EQ(t->entries.size(), 2);
  EXPECT_EQ(t->entries[0].id, 5);
  EXPECT_EQ(titles(h), (QStringList{"u", "t", "v"}));

  h.replace(json::array(), true);  // an empty older page keeps the anchor
  EXPECT_EQ(h.oldestId(), 4);
  // Without the flag an empty page replaces the window, and the anchor goes with it. The
  // conversation held in t is emptied, not destroyed.
  h.replace(json::array());
  EXPECT_EQ(h.oldestId(), std::nullopt);
  EXPECT_TRUE(h.book().chats.isEmpty());
  EXPECT_TRUE(t->entries.isEmpty());
}

// A conversation without messages leaves the book but keeps its object, so unsent text in it is
// still there when its messages return. Comparing the pointers shows that no second object was
// made for the key.
TEST(ServerHistory, ConversationObjectsSurviveDroppingOut) {
  ServerHistory h(kOwn, kRealm);
  h.replace(json::array({streamMessage(1, "t"), streamMessage(2, "u")}));
  const auto t = h.conversations().value(QStringLiteral("stream:12:t"));
  t->draft = QStringLiteral("черновик");
  h.replace(json::array({streamMessage(2, "u")}));
  EXPECT_EQ(h.book().chats.size(), 1);
  EXPECT_TRUE(t->entries.isEmpty());
  h.replace(json::array({streamMessage(1, "t"), streamMessage(2, "u")}));
  EXPECT_EQ(h.conversations().value(QStringLiteral("stream:12:t")), t);
  EXPECT_EQ(t->draft, QStringLiteral("черновик"));
  EXPECT_EQ(h.book().chats.size(), 2);
}

// An echo is a sent message shown before the server's copy has been fetched. confirmedThrough()
// gives the highest id among the echoes still held, and nothing once none is left.
TEST(ServerHistory, EchoesStayUntilTheServerCopyOrAnOlderFetch) {
  ServerHistory h(kOwn, kRealm);
  h.replace(json::array({streamMessage(10, "t")}));
  const auto t = h.book().chats[0];
  // Topic "u" has no messages yet; chat() gives a conversation for it that the echo can go into.
  const auto u = h.chat(Destination(QStringLiteral("u"), 12), QStringLiteral("u"), QStringLiteral("general"));
  h.confirmed(t, 11, QStringLiteral("sent during the reload"));
  h.confirmed(u, 12, QStringLiteral("new topic"));
  EXPECT_EQ(h.confirmedThrough(), 12);
  // Echoes count for the order like server messages: 12 puts "u" before "t" with 11.
  EXPECT_EQ(titles(h), (QStringList{"u", "t"}));
  EXPECT_TRUE(t->entries.last().mine());
  // An echo is known as the user's own without a sender id.
  EXPECT_EQ(t->entries.last().senderId, std::nullopt);

  // A reload that started after echo 11 was made (sentBeforeRead 11) drops
  // it; echo 12 was made during the reload and stays.
  h.replace(json::array({streamMessage(10, "t")}), false, 11);
  EXPECT_EQ(t->entries.size(), 1);
  ASSERT_EQ(u->entries.size(), 1);
  EXPECT_EQ(u->entries[0].id, 12);
  EXPECT_EQ(h.confirmedThrough(), 12);

  // The server's copy replaces the echo.
  h.replace(json::array({streamMessage(10, "t"), streamMessage(12, "u", kOwn)}));
  EXPECT_EQ(u->entries.size(), 1);
  EXPECT_TRUE(u->entries[0].content);
  EXPECT_EQ(h.confirmedThrough(), std::nullopt);
}

// The parse is kept per message and reused while the HTML is the same. The cache must also shrink
// with the window, or it would grow with each page loaded.
TEST(ServerHistory, ContentCacheReusesUnchangedHtmlOnly) {
  ServerHistory h(kOwn, kRealm);
  json page = json::array({streamMessage(1, "t"), streamMessage(2, "t")});
  h.replace(page);
  // A copy is held on purpose: copies share one parse, so it stays alive and a new parse cannot
  // turn up at the same address and look like a reused one.
  const MessageContent first = *h.book().chats[0]->entries[0].content;
  page[1]["content"] = "<p>edited</p>";
  h.replace(page);
  const auto& entries = h.book().chats[0]->entries;
  EXPECT_EQ(&entries[0].content->paragraphs(), &first.paragraphs());  // the same parse
  EXPECT_EQ(entries[1].text, QStringLiteral("edited"));
  // Message 1 has left the window, and its cached parse leaves with it.
  h.replace(json::array({streamMessage(2, "t")}));
  EXPECT_EQ(h.cachedContents(), 1);

  // Content that is not HTML is shown as its source and never parsed, so it has no content object
  // and takes no place in the cache.
  json raw = streamMessage(3, "t");
  raw["content_type"] = "text/x-markdown";
  raw["content"] = "**raw**";
  h.replace(json::array({raw}));
  EXPECT_EQ(h.book().chats[0]->entries[0].text, QStringLiteral("**raw**"));
  EXPECT_FALSE(h.book().chats[0]->entries[0].content);
  EXPECT_EQ(h.cachedContents(), 0);
}

// A reload finds an unchanged parse by id and source alone: every other
// member of a known message is read again.
TEST(ServerHistory, ReloadShowsEditsOfKnownMessages) {
  ServerHistory h(kOwn, kRealm);
  json page = json::array({streamMessage(1, "t", 5, json::array()), streamMessage(2, "t")});
  h.replace(page);
  const MessageContent parsed = *h.conversations().value(QStringLiteral("stream:12:t"))->entries[1].content;

  page[0]["flags"] = json::array({"read", "starred"});
  page[0]["reactions"] = json::array(
      {{{"emoji_name", "tada"}, {"emoji_code", "1f389"}, {"reaction_type", "unicode_emoji"}, {"user_id", 7}}});
  page[0]["sender_full_name"] = "Anna S.";
  // Message 2 changes topic but not its HTML, so it must appear in another conversation with the
  // parse it already had.
  page[1]["subject"] = "moved";
  h.replace(page);

  const auto t = h.conversations().value(QStringLiteral("stream:12:t"));
  ASSERT_EQ(t->entries.size(), 1);
  EXPECT_FALSE(t->entries[0].unreadFlag);
  EXPECT_TRUE(t->entries[0].starred);
  ASSERT_EQ(t->entries[0].reactions.size(), 1);
  EXPECT_EQ(t->entries[0].reactions[0].users, std::set<qint64>{7});
  EXPECT_EQ(t->entries[0].author, QStringLiteral("Anna S."));
  EXPECT_EQ(t->unread, 0);
  const auto moved = h.conversations().value(QStringLiteral("stream:12:moved"));
  ASSERT_EQ(moved->entries.size(), 1);
  EXPECT_EQ(&moved->entries[0].content->paragraphs(), &parsed.paragraphs());  // same source: not parsed again
  EXPECT_EQ(titles(h), (QStringList{"moved", "t"}));
}

// A page is taken whole or not at all. The bad message stands last, so the good ones before it
// have already been read when the failure comes, and nothing they changed may be visible.
TEST(ServerHistory, MalformedMessageChangesNothing) {
  ServerHistory h(kOwn, kRealm);
  h.replace(json::array({streamMessage(1, "t"), streamMessage(2, "u", 5, json::array())}));
  const auto before = h.book().chats;
  const auto t = h.conversations().value(QStringLiteral("stream:12:t"));

  struct Case {
    const char* name;
    const char* field;
    json value;
  };
  // The timestamp 1e20 is a number but lies beyond a 64-bit integer, whose limit is about 9.2e18.
  // A null value means that the member is taken out.
  const Case cases[] = {
      {"id not an integer", "id", "7"},      {"subject not a text", "subject", 5},
      {"flags not a list", "flags", "read"}, {"timestamp out of range", "timestamp", 1e20},
      {"no sender", "sender_id", nullptr},
  };
  for (const Case& c : cases) {
    json bad = streamMessage(9, "T");
    if (c.value.is_null()) {
      bad.erase(c.field);
    } else {
      bad[c.field] = c.value;
    }
    // The good message before it renames "t" and adds a new topic; neither may stick.
    json page = json::array({streamMessage(1, "T"), streamMessage(3, "new"), bad});
    EXPECT_THROW(h.replace(page), Fault) << c.name;
    EXPECT_EQ(h.book().chats, before) << c.name;
    EXPECT_EQ(t->title, QStringLiteral("t")) << c.name;
    EXPECT_EQ(t->entries.size(), 1) << c.name;
    EXPECT_EQ(h.conversations().size(), 2) << c.name;
    EXPECT_EQ(h.depth(), 2) << c.name;
    EXPECT_EQ(h.cachedContents(), 2) << c.name;
    // The first chat is "u", whose message 2 is newer than message 1 and unread.
    EXPECT_EQ(h.book().chats[0]->unread, 1) << c.name;
  }
  EXPECT_THROW(h.replace(json::object()), Fault);
}

TEST(ServerHistory, UploadsOfTheRealmAreFound) {
  ServerHistory h(kOwn, kRealm);
  json m = streamMessage(1, "t");
  m["content"] = "<p><a href=\"/user_uploads/2/ab/cd/plan.docx\">plan.docx</a></p>";
  h.replace(json::array({m}));
  const Entry& e = h.book().chats[0]->entries[0];
  ASSERT_EQ(e.content->uploads().size(), 1);
  EXPECT_EQ(e.text, QStringLiteral("plan.docx"));
}

// The window's labels take the zone's offset once per day; around a change
// of offset they must still agree with a direct conversion.
TEST(ServerHistory, TimeLabelsFollowTheLocalZone) {
  const QByteArray saved = qgetenv("TZ");
  QStringList lastLabels;  // the zones must really differ
  for (const char* zone : {"UTC", "Europe/Moscow", "America/New_York", "Australia/Lord_Howe", "Asia/Kathmandu"}) {
    qputenv("TZ", zone);
    tzset();
    json page = json::array();
    // The stamps do not rise from one base to the next. The ids do, and entries are ordered by id,
    // so entry i belongs to stamp i.
    std::vector<qint64> stamps;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Around the 2026 changes of New York (8 March, 1 November) and Lord Howe
    // (5 April, 4 October), and the last hours before now.
    for (qint64 base : {qint64(1772953200), qint64(1793512800), qint64(1775314800), qint64(1791032400), now - 7200}) {
      // Thirteen points a quarter of an hour apart, from 90 minutes before the base to 90 minutes
      // after, so labels on both sides of a change are compared.
      for (qint64 step = -5400; step <= 5400; step += 900) stamps.push_back(base + step);
    }
    for (size_t i = 0; i < stamps.size(); ++i) {
      json m = streamMessage(static_cast<qint64>(i + 1), "t");
      m["timestamp"] = stamps[i];
      page.push_back(m);
    }
    ServerHistory h(kOwn, kRealm);
    h.replace(page);
    const auto& entries = h.book().chats[0]->entries;
    ASSERT_EQ(entries.size(), static_cast<qsizetype>(stamps.size()));
    for (size_t i = 0; i < stamps.size(); ++i) {
      EXPECT_EQ(entries[i].time, localTime(QDateTime::fromSecsSinceEpoch(stamps[i]))) << zone << " " << stamps[i];
    }
    lastLabels.append(entries.last().time);
  }
  // The last stamp is half an hour before now. Its label is a date only in the first half hour
  // after local midnight, which UTC and Kathmandu, 5:45 apart, never share, so the two labels
  // differ at whatever hour the test runs.
  EXPECT_NE(lastLabels.first(), lastLabels.last());
  // A null value means TZ was not set at all, which is not the same as being set to an empty text.
  if (saved.isNull()) {
    qunsetenv("TZ");
  } else {
    qputenv("TZ", saved);
  }
  // The C library keeps the zone it has read, so it must read TZ again, or later tests in this
  // process would run in the last zone of the loop.
  tzset();
}
