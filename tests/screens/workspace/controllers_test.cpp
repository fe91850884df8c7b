// The workspace controllers without a window: the paging wrapper and its
// footer, the conversation list over the demonstration book (with its
// 10,000-entry topic), the shell's tabs, layout and closing, and the thread
// view's entries, send flow and notices.
#include "core/draft_uploads.h"
#include "core/fault.h"
#include "core/local_lab.h"
#include "friendly_fault.h"
#include "lazy_scroll.h"
#include "navigator.h"
#include "workspace.h"

#include "harness/text.h"
#include "harness/waits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <chrono>

using namespace pellix;
using namespace pellix::screens;

namespace {

using namespace pellix::screens::testing;

// processEvents returns without waiting, so this covers queued calls and what they queue in turn,
// over five rounds, but not timers with a real delay; the timed sends in this file are awaited
// with spinUntil.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// --- Paging wrapper --------------------------------------------------------

struct Pager {
  LazyScroll scroll;
  int asked = 0;
  // With paging false the wrapper gets an empty function, which means there is no load action to
  // call. The action captures this, so a Pager must stay where it was built.
  void build(int count, bool paging = true, QVariant key = {}, bool userOnly = false) {
    scroll.update(count, paging ? std::function<void()>([this] { ++asked; }) : std::function<void()>(), key, userOnly);
  }
};

// The extent after the position equals the whole extent here, which means nothing is scrolled yet.
// At 48 of overflow the wrapper still asks, at 48.5 it does not, so the limit is inclusive.
TEST(LazyScroll, FillsTheViewportOnlyWhileTheOverflowFitsTheFooter) {
  struct Case {
    double maxExtent;
    int asked;
  } cases[] = {{0, 1}, {48, 1}, {48.5, 0}, {400, 0}};
  for (const Case& c : cases) {
    Pager p;
    // The arguments are the viewport, the whole scroll extent and the extent left after the
    // position. They go in before build so that the check build schedules has a position to work
    // with.
    p.scroll.setGeometry(600, c.maxExtent, c.maxExtent);
    p.build(20);
    settle();
    EXPECT_EQ(p.asked, c.asked) << "max extent " << c.maxExtent;
  }
}

TEST(LazyScroll, AsksWithin200PixelsOfTheEndAfterAScroll) {
  struct Case {
    double after;
    int asked;
  } cases[] = {{0, 1}, {200, 1}, {200.5, 0}};
  for (const Case& c : cases) {
    Pager p;
    p.scroll.setGeometry(600, 3000, 1000);
    p.build(50);
    settle();
    ASSERT_EQ(p.asked, 0);
    // The new position is reported first and the scroll after it, since the request is judged by
    // the extent then left: 200 asks, 200.5 does not.
    p.scroll.setGeometry(600, 3000, c.after);
    p.scroll.scrolled(12);
    settle();
    EXPECT_EQ(p.asked, c.asked) << "extent after " << c.after;
  }
}

// asked is a running total. The position stays at 100 from the end throughout, well within reach,
// so only the count, the key or the user's action can make the difference between one step and the
// next.
TEST(LazyScroll, AsksOncePerCountUntilADragWheelOrNewKey) {
  Pager p;
  p.scroll.setGeometry(600, 3000, 100);
  p.build(50, true, u("a"));
  p.scroll.scrolled(5);
  settle();
  ASSERT_EQ(p.asked, 1);
  // The load failed: the count is unchanged, scrolling alone does not ask again.
  p.build(50, true, u("a"));
  p.scroll.scrolled(5);
  p.scroll.overscrolled(3);
  settle();
  EXPECT_EQ(p.asked, 1);
  p.scroll.dragStarted();
  p.scroll.scrolled(5);
  settle();
  EXPECT_EQ(p.asked, 2);
  p.scroll.wheel(120, false);
  settle();
  EXPECT_EQ(p.asked, 3);
  p.build(50, true, u("b"));
  p.scroll.scrolled(5);
  settle();
  EXPECT_EQ(p.asked, 4);
  // A new count after a page arrived asks again on the next scroll.
  p.build(70, true, u("b"));
  p.scroll.scrolled(5);
  settle();
  EXPECT_EQ(p.asked, 5);
}

// With userOnly set, an unfilled viewport asks for nothing by itself, although the extent is 0. A
// negative delta leads away from the end and is ignored; an overscroll of 4 pushes past it and
// asks.
TEST(LazyScroll, UserScrollOnlyWaitsForAScrollTowardTheEnd) {
  Pager p;
  p.scroll.setGeometry(600, 0, 0);
  p.build(3, true, {}, true);
  settle();
  EXPECT_EQ(p.asked, 0);
  p.scroll.scrolled(-30);  // away from the end
  settle();
  EXPECT_EQ(p.asked, 0);
  p.scroll.overscrolled(4);
  settle();
  EXPECT_EQ(p.asked, 1);
}

// With the flag set only the negative delta asks, without it only the positive one. The extent
// after the position is 0, so distance does not decide, and userOnly keeps build itself from
// asking.
TEST(LazyScroll, WheelDirectionFollowsTheListDirection) {
  struct Case {
    double delta;
    bool up;
    int asked;
  } cases[] = {{-120, true, 1}, {120, true, 0}, {120, false, 1}, {-120, false, 0}};
  for (const Case& c : cases) {
    Pager p;
    p.scroll.setGeometry(600, 3000, 0);
    p.build(50, true, {}, true);
    settle();
    p.scroll.wheel(c.delta, c.up);
    settle();
    EXPECT_EQ(p.asked, c.asked) << c.delta << (c.up ? " reversed" : "");
  }
}

TEST(LazyScroll, NothingIsScheduledWithoutAnActionOrAPosition) {
  Pager p;
  p.scroll.setGeometry(600, 0, 0);
  p.build(3, false);
  EXPECT_FALSE(p.scroll.checkPending());
  p.scroll.scrolled(40);
  EXPECT_FALSE(p.scroll.checkPending());

  Pager detached;  // never laid out
  detached.build(3);
  settle();
  EXPECT_EQ(detached.asked, 0);

  Pager covered;  // another route lies above
  covered.scroll.setGeometry(600, 0, 0);
  // build cannot pass the last argument, so update is called directly. With it false the request
  // is held back, though the same geometry asks in the first case of the viewport test.
  covered.scroll.update(
      3, [&] { ++covered.asked; }, {}, false, false);
  settle();
  EXPECT_EQ(covered.asked, 0);
}

TEST(PageStatus, LoadingWinsThenRetryThenText) {
  EXPECT_EQ(pageStatusKind(true, true, true), PageStatusKind::loading);
  EXPECT_EQ(pageStatusKind(false, true, true), PageStatusKind::retry);
  EXPECT_EQ(pageStatusKind(false, false, true), PageStatusKind::text);
  EXPECT_EQ(pageStatusKind(false, false, false), PageStatusKind::empty);
  EXPECT_EQ(pageRetryLabel(), u("Не удалось загрузить · Повторить"));
}

// --- The demonstration workspace -------------------------------------------

class Demo : public ::testing::Test {
 protected:
  // An ini file in a temporary directory gives each test its own preferences, so a setting saved
  // by one cannot change the counts or order another expects.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    prefs = std::make_unique<QSettings>(dir.filePath(u("prefs.ini")), QSettings::IniFormat);
    ws = make(LocalLab::originA());
  }
  // The workspace gets a bare pointer to prefs and does not own it, so prefs has to outlive every
  // workspace made here.
  std::unique_ptr<Workspace> make(const QUrl& realm) {
    WorkspaceSetup setup;
    setup.realm = realm;
    setup.preferences = prefs.get();
    return std::make_unique<Workspace>(setup);
  }
  // Returns the book's own shared conversation, so a change made through it is a change in the
  // workspace. A title that is not in the book gives null.
  ConversationPtr chat(const char* title) {
    for (const ConversationPtr& c : ws->book().chats)
      if (c->title == u(title)) return c;
    return nullptr;
  }
  QStringList titles() {
    QStringList out;
    for (const ConversationPtr& c : ws->conversations()->rows()) out << c->title;
    return out;
  }
  QVariant cell(int row, int role) const {
    auto* list = ws->conversations();
    return list->data(list->index(row), role);
  }

  // Declared in order of dependence: on destruction the workspace goes first, then the settings
  // that write the file, then the directory that holds it.
  QTemporaryDir dir;
  std::unique_ptr<QSettings> prefs;
  std::unique_ptr<Workspace> ws;
};

TEST_F(Demo, ChipsFilterTheBookInItsOrder) {
  struct Case {
    Workspace::Chip chip;
    int rows;
    const char* first;
  } cases[] = {{Workspace::Chip::All, 12, "Архив релизов"},
               {Workspace::Chip::Unread, 3, "Елена Смирнова"},
               {Workspace::Chip::Direct, 3, "Елена Смирнова"},
               {Workspace::Chip::Topics, 9, "Архив релизов"}};
  for (const Case& c : cases) {
    ws->setChip(c.chip);
    EXPECT_EQ(ws->conversations()->rowCount(), c.rows) << "chip " << static_cast<int>(c.chip);
    EXPECT_EQ(titles().value(0), u(c.first)) << "chip " << static_cast<int>(c.chip);
  }
  EXPECT_EQ(ws->conversations()->chips(), (QStringList{u("Все"), u("Новые"), u("Личные"), u("Темы")}));
}

TEST_F(Demo, SearchIgnoresCaseAndEndsAndFindsAuthorsAndTexts) {
  struct Case {
    const char* query;
    QStringList found;
  } cases[] = {
      {"  СБОРКА ", {u("Сборка 2.4")}},                        // title
      {"дмитрий", {u("Архив релизов")}},                       // the long topic's last author
      {"пиццу", {u("Обед в пятницу")}},                        // last text
      {"план встречи.DOCX", {u("Елена Смирнова")}},            // attachment name
      {"продажи", {u("Новые клиенты"), u("Прайс на осень")}},  // channel name
      {"Запись архива № 12", {}},                              // only the last entry counts
      {"   ", {}},                                             // filled in below: everything
  };
  for (const Case& c : cases) {
    ws->setSearch(u(c.query));
    if (QString::fromUtf8(c.query).trimmed().isEmpty())
      EXPECT_EQ(titles().size(), 12);
    else
      EXPECT_EQ(titles(), c.found) << c.query;
  }
  ws->setSearch(u("нет такого"));
  EXPECT_TRUE(ws->conversations()->empty());
  EXPECT_EQ(ws->conversations()->emptyText(), u("Ничего не найдено"));
  // A search that is only blanks counts as no search for paging too.
  EXPECT_EQ(ws->conversations()->searchHint(), u("Поиск в чатах"));
}

// The preview line prefers a draft over the last entry: the lunch chat goes from the own message,
// marked "Вы", to "Черновик" once a draft is set. The direct chat shows just the attachment's
// name, with no author before it.
TEST_F(Demo, RowsShowDraftsAuthorsAndAttachments) {
  const ConversationPtr lunch = chat("Обед в пятницу");
  const ConversationPtr elena = chat("Елена Смирнова");
  ASSERT_TRUE(lunch && elena);
  EXPECT_EQ(ConversationList::previewLine(*lunch), u("Вы · Я за пиццу, бронирую стол на шестерых."));
  EXPECT_EQ(ConversationList::previewLine(*elena), u("План встречи.docx"));
  EXPECT_EQ(ConversationList::previewLine(*chat("Архив релизов")),
            u("Дмитрий · @Александр, проверь, пожалуйста, смету до пятницы — нужна твоя подпись."));
  lunch->draft = u("возьму салат");
  EXPECT_EQ(ConversationList::previewLine(*lunch), u("Черновик · возьму салат"));

  // The draft was written straight into the conversation, past the workspace, so the rows are
  // rebuilt before cells are read.
  ws->rebuild();
  EXPECT_EQ(cell(0, ConversationList::ChannelRole).toString(), u("# Разработка"));
  EXPECT_EQ(cell(1, ConversationList::ChannelRole).toString(), QString());
  EXPECT_EQ(cell(2, ConversationList::UnreadRole).toInt(), 3);
  EXPECT_EQ(cell(0, ConversationList::TimeRole).toString(), u("11:26"));
  EXPECT_EQ(cell(1, ConversationList::UserIdRole).toLongLong(), -1);  // no photos in the demo
}

TEST_F(Demo, InboxCountsAllUnreadAndEmptiesAsConversationsAreOpened) {
  ws->setChip(Workspace::Chip::Direct);  // the badge ignores the filter
  // Five is 1 + 3 + 1 over the three unread conversations listed below. Opening the one with three
  // leaves 2, and opening the other two leaves 0.
  EXPECT_EQ(ws->inboxBadge(), 5);
  ws->selectTab(Workspace::Tab::Inbox);
  EXPECT_EQ(ws->paneTitle(), u("Входящие"));
  EXPECT_EQ(ws->chip(), Workspace::Chip::All);
  EXPECT_EQ(titles(), (QStringList{u("Елена Смирнова"), u("Сборка 2.4"), u("Новая палитра")}));
  ws->open(chat("Сборка 2.4"));
  EXPECT_EQ(chat("Сборка 2.4")->unread, 0);
  EXPECT_EQ(ws->inboxBadge(), 2);
  ws->open(chat("Елена Смирнова"));
  ws->open(chat("Новая палитра"));
  EXPECT_TRUE(ws->conversations()->empty());
  EXPECT_EQ(ws->conversations()->emptyText(), u("Нет непрочитанных сообщений"));
  EXPECT_EQ(ws->inboxBadge(), 0);
}

TEST_F(Demo, ChannelsTabGroupsTopicsByChannel) {
  // A query is in place before the switch, so the empty search and the nine topics show that
  // changing tab clears it.
  ws->setSearch(u("что-то"));
  ws->selectTab(Workspace::Tab::Channels);
  EXPECT_TRUE(ws->search().isEmpty());
  EXPECT_TRUE(ws->conversations()->grouped());
  EXPECT_EQ(ws->conversations()->searchHint(), u("Поиск в каналах"));
  EXPECT_FALSE(ws->conversations()->showChips());
  QStringList groups;
  int topics = 0;
  for (const QVariant& g : ws->conversations()->groups()) {
    groups << g.toMap().value(u("title")).toString();
    topics += static_cast<int>(g.toMap().value(u("rows")).toList().size());
  }
  EXPECT_EQ(groups, (QStringList{u("# Разработка"), u("# Дизайн"), u("# Общий"), u("# Продажи")}));
  EXPECT_EQ(topics, 9);
}

TEST_F(Demo, SecondOrganisationHasItsOwnBook) {
  auto b = make(LocalLab::originB());
  ASSERT_EQ(b->book().chats.size(), 1);
  EXPECT_EQ(b->book().chats.first()->title, u("Знакомство"));
  EXPECT_EQ(b->statusChip(), u("Демо"));
}

// The pane takes 31 percent of the width, held between 300 and 390: 968 gives 300.08 and 1258
// gives 389.98, while 1600 would give 496 and is cut to 390. The wide layout begins at exactly
// 820, where 254.2 is raised to 300.
TEST_F(Demo, LayoutFollowsTheWindowWidth) {
  struct Case {
    double width;
    bool wide;
    double pane;
  } cases[] = {{819, false, 300}, {820, true, 300}, {968, true, 300.08}, {1258, true, 389.98}, {1600, true, 390}};
  for (const Case& c : cases) {
    ws->setWidth(c.width);
    EXPECT_EQ(ws->wide(), c.wide) << c.width;
    EXPECT_NEAR(ws->listPaneWidth(), c.pane, 0.01) << c.width;
  }
}

// A keystroke or a resize re-evaluates only the bindings whose values moved.
TEST_F(Demo, KeystrokesAndResizesNotifyOnlyWhatMoved) {
  ws->open(chat("Елена Смирнова"));
  ThreadView* view = ws->thread();
  ASSERT_TRUE(view);
  Composer* composer = view->composer();
  // The spies are attached after the conversation is opened, so signals from opening it are not
  // counted. Sizes add up over the whole test, which is why layout is expected at 1 after the
  // first resize and at 2 after the second.
  QSignalSpy input(composer, &Composer::inputChanged), state(composer, &Composer::stateChanged),
      quote(composer, &Composer::quoteChanged), attachments(composer, &Composer::attachmentsChanged),
      composerLayout(composer, &Composer::layoutChanged), composerLook(composer, &Composer::lookChanged);
  QSignalSpy header(view, &ThreadView::headerChanged), search(view, &ThreadView::searchChanged),
      load(view, &ThreadView::loadChanged), locked(view, &ThreadView::lockedChanged),
      look(view, &ThreadView::lookChanged);
  QSignalSpy tab(ws.get(), &Workspace::tabChanged), status(ws.get(), &Workspace::statusChanged),
      layout(ws.get(), &Workspace::layoutChanged), selection(ws.get(), &Workspace::selectionChanged);
  const auto quiet = [](std::initializer_list<const QSignalSpy*> spies) {
    for (const QSignalSpy* spy : spies)
      if (!spy->isEmpty()) return false;
    return true;
  };

  composer->setInput(u("п"));
  EXPECT_EQ(input.size(), 1);
  EXPECT_EQ(state.size(), 1) << "the send button comes on";
  composer->setInput(u("пр"));
  EXPECT_EQ(input.size(), 2);
  EXPECT_EQ(state.size(), 1) << "nothing but the text moved";
  EXPECT_TRUE(quiet({&quote, &attachments, &composerLayout, &composerLook, &header, &search, &load, &locked, &look}));

  ws->setWidth(1300);  // still wide
  EXPECT_EQ(layout.size(), 1);
  EXPECT_TRUE(quiet({&tab, &status, &selection, &header, &look, &load}));
  ws->setWidth(700);  // narrow: the thread gets its back button
  EXPECT_EQ(layout.size(), 2);
  EXPECT_EQ(header.size(), 1);
  EXPECT_TRUE(view->hasBack());
  EXPECT_TRUE(quiet({&tab, &status, &selection, &look, &load, &search}));

  view->toggleSearch();
  EXPECT_EQ(search.size(), 1);
  EXPECT_TRUE(view->searchOpen());
  ws->selectTab(Workspace::Tab::Inbox);
  EXPECT_EQ(tab.size(), 1);
  EXPECT_EQ(selection.size(), 1) << "the narrow thread closes";
}

TEST_F(Demo, BackClosesTheNarrowThreadButNeverLeaves) {
  std::vector<std::pair<QVariant, bool>> closed;
  // Collects every close request with its flag for whether a result came along, so an empty list
  // means nothing asked for the workspace to close.
  QObject::connect(ws.get(), &RouteModel::closeRequested,
                   [&](const QVariant& result, bool has) { closed.emplace_back(result, has); });
  ws->setWidth(600);
  ws->open(chat("Код-ревью"));
  ASSERT_TRUE(ws->threadOpen());
  ASSERT_NE(ws->thread(), nullptr);
  EXPECT_TRUE(ws->thread()->hasBack());
  EXPECT_FALSE(ws->canLeave());
  ws->back();
  EXPECT_FALSE(ws->threadOpen());
  // With the thread already closed, neither back nor leave, nor back in the wide layout, may
  // request a close; only the explicit close further down does, carrying its value.
  ws->back();
  ws->leave();
  ws->setWidth(1200);
  ws->back();
  EXPECT_TRUE(closed.empty());

  ws->close(u("chat.pellix.test"));
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_TRUE(closed[0].second);
  EXPECT_EQ(closed[0].first.toString(), u("chat.pellix.test"));
}

// The window's back key goes through the navigator, which must offer it to
// the workspace, and never close the workspace itself.
TEST_F(Demo, TheNavigatorsBackClosesTheNarrowThreadButKeepsTheWorkspace) {
  Navigator nav;
  nav.define(u("workspace"), QUrl(u("qrc:/workspace.qml")));
  nav.setHome(u("home"), new RouteModel);
  Workspace* shown = make(LocalLab::originA()).release();  // the navigator owns it now
  // The outer optional tells whether push has returned at all; the inner one is the result it
  // returned, which may itself be absent.
  std::optional<std::optional<QVariant>> left;
  // A coroutine lambda reads its captures from the lambda object, not from its own frame, so push
  // must be a named local that lives until the coroutine ends; a temporary called on the spot
  // would be gone by the first resumption.
  auto push = [&]() -> QCoro::Task<> { left = co_await nav.push(u("workspace"), shown); };
  push();
  shown->setWidth(600);
  for (const ConversationPtr& c : shown->book().chats)
    if (c->title == u("Код-ревью")) shown->open(c);
  ASSERT_TRUE(shown->threadOpen());

  // The first back is used up by closing the thread and returns true. The second finds nothing to
  // close and returns false, with the workspace still on top.
  EXPECT_TRUE(nav.back());
  EXPECT_FALSE(shown->threadOpen());
  EXPECT_TRUE(nav.isTop(shown));
  EXPECT_FALSE(nav.back());
  spinFor(100);
  EXPECT_FALSE(left.has_value());
  EXPECT_TRUE(nav.isTop(shown));
  // Ends the pending push, and the wait below keeps left, push and nav in scope until the
  // coroutine has written its result.
  nav.closeAll();
  ASSERT_TRUE(spinUntil([&] { return left.has_value(); }, 3000));
}

TEST_F(Demo, TabSwitchClosesTheNarrowThreadButKeepsTheSelection) {
  ws->setWidth(1200);
  ws->open(chat("Иконки"));
  EXPECT_FALSE(ws->thread()->hasBack());
  ws->selectTab(Workspace::Tab::Favorites);
  EXPECT_FALSE(ws->threadOpen());
  // Being open and being selected are separate. The tab switch clears threadOpen, yet in the wide
  // layout the selected thread still exists. Narrowing to 700 then leaves it hidden, because it is
  // no longer open.
  EXPECT_EQ(ws->selected(), chat("Иконки"));
  ASSERT_NE(ws->thread(), nullptr);  // still beside the list
  EXPECT_FALSE(ws->listBody());
  ws->setWidth(700);
  EXPECT_FALSE(ws->threadVisible());
  EXPECT_EQ(ws->tabs().size(), 5);
}

TEST_F(Demo, TheLongTopicShowsAllEntriesAndSearchesThem) {
  ws->open(chat("Архив релизов"));
  ThreadView* t = ws->thread();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->entries()->rowCount(), 10000);
  EXPECT_EQ(t->subtitle(), u("# Разработка · Демо"));
  EXPECT_EQ(t->composer()->inputHint(), u("В тему «Архив релизов»"));
  EXPECT_EQ(t->entries()->at(0).entry.id, 10000);  // the newest at the bottom
  EXPECT_TRUE(t->entries()->at(0).showName);
  EXPECT_EQ(t->entries()->data(t->entries()->index(1), ThreadEntries::TimeRole).toString(), u("11:10  ·  Демо"));
  EXPECT_FALSE(t->pagingAllowed());  // the demo never pages

  t->toggleSearch();
  t->setSearchText(u("   "));
  EXPECT_EQ(t->entries()->rowCount(), 10000);
  // The match is on part of the text, so 999 is also found inside 9990 to 9996: 1 + 7 = 8. Entries
  // 9997 to 9999 do not match, as they carry other texts.
  t->setSearchText(u("ЗАПИСЬ АРХИВА № 999"));  // 999, 9990..9996
  EXPECT_EQ(t->entries()->rowCount(), 8);
  t->setSearchText(u("смета проекта"));  // the attachment's name
  ASSERT_EQ(t->entries()->rowCount(), 1);
  EXPECT_EQ(t->entries()->at(0).entry.id, 9998);
  t->setSearchText(u("ничего такого"));
  EXPECT_TRUE(t->showCenter());
  EXPECT_EQ(t->centerText(), u("Ничего не найдено"));
  // Closing the search also drops its filter; otherwise the list would stay empty from the last
  // query.
  t->toggleSearch();
  EXPECT_EQ(t->entries()->rowCount(), 10000);
}

TEST_F(Demo, AnAnchorHidesNewerEntriesUntilTheLatestAreAsked) {
  const ConversationPtr archive = chat("Архив релизов");
  ws->open(archive, 5000);
  ThreadView* t = ws->thread();
  EXPECT_EQ(t->entries()->rowCount(), 5000);
  EXPECT_TRUE(t->showLatest());
  EXPECT_TRUE(t->entries()->at(0).marked);
  t->latest();
  // latest replaces the view, so t may no longer point at a live object; only its address is
  // compared, and everything else is read from fresh.
  ThreadView* fresh = ws->thread();
  EXPECT_NE(fresh, t);  // another anchor, another view
  EXPECT_EQ(fresh->entries()->rowCount(), 10000);
  EXPECT_FALSE(fresh->showLatest());
}

TEST_F(Demo, SendingAddsAnOwnEntryAndMovesTheConversationFirst) {
  const ConversationPtr icons = chat("Иконки");
  ws->open(icons);
  ThreadView* t = ws->thread();
  EXPECT_EQ(t->subtitle(), u("# Дизайн · Демо"));
  t->composer()->setInput(u("   "));
  EXPECT_FALSE(t->composer()->canSend());
  t->composer()->send();
  EXPECT_EQ(icons->entries.size(), 1);

  t->composer()->setInput(u("  Новые иконки хороши  "));
  // The draft keeps the input exactly as typed, blanks included; the entry that is sent has them
  // trimmed.
  EXPECT_EQ(icons->draft, u("  Новые иконки хороши  "));
  EXPECT_TRUE(t->composer()->canSend());
  t->composer()->send();
  settle();
  ASSERT_EQ(icons->entries.size(), 2);
  EXPECT_EQ(icons->entries.last().text, u("Новые иконки хороши"));
  EXPECT_EQ(icons->entries.last().author, u("Вы"));
  EXPECT_EQ(icons->entries.last().id, 10012);
  EXPECT_TRUE(t->composer()->input().isEmpty());
  EXPECT_TRUE(icons->draft.isEmpty());
  EXPECT_TRUE(t->composer()->sendError().isEmpty());
  EXPECT_EQ(ws->book().chats.first(), icons);
  EXPECT_EQ(titles().first(), u("Иконки"));
  EXPECT_EQ(t->entries()->rowCount(), 2);
}

TEST_F(Demo, ADemoStarFlipsTheEntry) {
  const ConversationPtr elena = chat("Елена Смирнова");
  ws->toggleDemo(elena, elena->entries.first());
  EXPECT_TRUE(elena->entries.first().starred);
  ws->toggleDemo(elena, elena->entries.first());
  EXPECT_FALSE(elena->entries.first().starred);
}

// --- The thread view on its own --------------------------------------------

ThreadView::Frame frame() {
  ThreadView::Frame f;
  f.tones = Tones::of(false);
  return f;
}

// The short sleep makes the failure arrive after send() has returned, so the test can see
// sending() true first. The exception_ptr is taken by value and kept in the coroutine frame.
QCoro::Task<> throwing(std::exception_ptr failure) {
  co_await QCoro::sleepFor(std::chrono::milliseconds(1));
  std::rethrow_exception(failure);
}

// Counts only when the 30 ms are over, which leaves time for a second send and new typing. The
// counter must outlive the task.
QCoro::Task<> slow(int* sent) {
  co_await QCoro::sleepFor(std::chrono::milliseconds(30));
  ++*sent;
}

TEST(ThreadViewSend, FailuresLeaveTheInputAndNameTheCause) {
  struct Case {
    std::exception_ptr failure;
    QString text;
  } cases[] = {
      {std::make_exception_ptr(Fault::rejected), friendlyFault(Fault::rejected)},
      {std::make_exception_ptr(Fault::rate), friendlyFault(Fault::rate)},
      {std::make_exception_ptr(Fault::unavailable), u("Отправка не подтверждена. Проверьте чат перед повтором.")},
      {std::make_exception_ptr(MessageTooLong()), u("Сообщение вместе со ссылками слишком длинное. Сократите текст.")},
  };
  for (const Case& c : cases) {
    auto chat = std::make_shared<Conversation>(u("Павел"), std::nullopt, 1, 0, QList<Entry>{});
    ThreadView::Setup setup;
    setup.conversation = chat;
    // The lambda copies this case's failure and is no coroutine itself; it hands a copy to
    // throwing, so nothing refers back to the lambda's captures after the call.
    setup.onSend = [failure = c.failure](QString) { return throwing(failure); };
    ThreadView view(setup, frame());
    view.composer()->setInput(u("привет"));
    view.composer()->send();
    EXPECT_TRUE(view.composer()->sending());
    EXPECT_FALSE(view.composer()->canSend());
    ASSERT_TRUE(spinUntil([&] { return !view.composer()->sending(); }, 3000));
    EXPECT_EQ(view.composer()->sendError(), c.text);
    EXPECT_EQ(view.composer()->input(), u("привет"));
    EXPECT_EQ(chat->draft, u("привет"));
  }
}

TEST(ThreadViewSend, TextTypedDuringASendSurvivesIt) {
  auto chat = std::make_shared<Conversation>(u("Павел"), std::nullopt, 1, 0, QList<Entry>{});
  int sent = 0;
  ThreadView::Setup setup;
  setup.conversation = chat;
  setup.onSend = [&sent](QString) { return slow(&sent); };
  ThreadView view(setup, frame());
  int jumps = 0;
  QObject::connect(&view, &ThreadView::jumpToLatest, [&] { ++jumps; });
  view.composer()->setInput(u("первое"));
  view.composer()->send();
  view.composer()->send();  // while sending: nothing
  view.composer()->setInput(u("второе"));
  ASSERT_TRUE(spinUntil([&] { return !view.composer()->sending(); }, 3000));
  EXPECT_EQ(sent, 1);
  // A finished send clears the input in the demo test, but here the text has changed since the
  // send began, so it stays.
  EXPECT_EQ(view.composer()->input(), u("второе"));
  EXPECT_EQ(chat->draft, u("второе"));
  EXPECT_EQ(jumps, 1);
}

TEST(ThreadViewSend, ALockedViewSendsNothing) {
  auto chat = std::make_shared<Conversation>(u("Павел"), std::nullopt, 1, 0, QList<Entry>{});
  int sent = 0;
  ThreadView::Setup setup;
  setup.conversation = chat;
  setup.onSend = [&sent](QString) { return slow(&sent); };
  ThreadView::Frame f = frame();
  f.locked = true;
  ThreadView view(setup, f);
  view.composer()->setInput(u("привет"));
  EXPECT_FALSE(view.composer()->canSend());
  view.composer()->send();
  settle();
  EXPECT_FALSE(view.composer()->sending());
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(view.centerText(), u("Начните переписку"));
  EXPECT_EQ(view.subtitle(), u("Личный чат · Демо"));
  EXPECT_EQ(view.composer()->inputHint(), u("Сообщение"));
}

TEST(ThreadViewNotices, ANewNoticeReplacesTheShownOne) {
  auto chat = std::make_shared<Conversation>(u("Павел"), std::nullopt, 1, 0, QList<Entry>{});
  ThreadView::Setup setup;
  setup.conversation = chat;
  ThreadView view(setup, frame());
  view.notice(u("Текст скопирован"));
  view.notice(u("Ссылка скопирована"));
  EXPECT_TRUE(view.notices()->visible());
  EXPECT_EQ(view.notices()->text(), u("Ссылка скопирована"));
  view.notices()->dismiss();
  EXPECT_FALSE(view.notices()->visible());  // the first one does not come back
}

TEST(ThreadViewLook, BubblesFollowTheLook) {
  // The width is 83 percent of the room given, at least 200 and at most 510: 100 would give 83 and
  // becomes 200, 400 gives 332, 1000 would give 830 and becomes 510.
  EXPECT_EQ(ThreadView::bubbleWidth(100), 200);
  EXPECT_NEAR(ThreadView::bubbleWidth(400), 332, 1e-9);
  EXPECT_EQ(ThreadView::bubbleWidth(1000), 510);
  EXPECT_EQ(Composer::inputFontSize(819), 16);
  EXPECT_EQ(Composer::inputFontSize(820), 15);
  auto chat = std::make_shared<Conversation>(u("Павел"), std::nullopt, 1, 0, QList<Entry>{});
  ThreadView::Setup setup;
  setup.conversation = chat;
  ThreadView view(setup, frame());
  // The first argument marks an own entry, which sets its corners. The second, used further down,
  // gives the border the accent colour, compared with the same tones that frame() puts in.
  const QVariantMap own = view.decoration(true, false);
  EXPECT_EQ(own.value(u("topRight")).toDouble(), 5);  // classic: sharp top right for own
  EXPECT_EQ(own.value(u("topLeft")).toDouble(), 18);
  EXPECT_EQ(view.decoration(false, true).value(u("border")).value<QColor>(), Tones::of(false).accent);
}

}  // namespace
