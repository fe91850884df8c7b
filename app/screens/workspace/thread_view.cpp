/*
 * Turns one conversation into the rows, texts and property groups that the thread screen binds to.
 * refresh() is the centre: it filters the entries by the search text, builds rows oldest first,
 * hands them to ThreadEntries, renews the paging callback, passes the current conditions to the
 * read marker and emits signals for the groups that moved. New frames, search edits and fold
 * changes end there. The menu and the composer must exist before the first refresh(). dispose()
 * leaves the object alive but makes refresh() and the late menu and emoji steps return without
 * effect.
 */
#include "thread_view.h"

#include "clipboard.h"
#include "composer/composer.h"
#include "core/detach.h"
#include "core/draft_uploads.h"
#include "core/fault.h"
#include "friendly_fault.h"

#include "pieces/formatted_message.h"
#include "pieces/read_marker.h"

#include <QQuickItem>
#include <QUrl>

#include <algorithm>

namespace pellix::screens {

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

// Compares n rows by entry id alone, so a row whose text or flags changed still counts as the same
// row. Both runs must lie inside their lists; the caller picks offsets and n to guarantee it.
bool sameIds(const QList<ThreadEntries::Row>& a, qsizetype aFrom, const QList<ThreadEntries::Row>& b, qsizetype bFrom,
             qsizetype n) {
  for (qsizetype i = 0; i < n; ++i)
    if (a[aFrom + i].entry.id != b[bFrom + i].entry.id) return false;
  return true;
}

}  // namespace

// --- ThreadEntries ---------------------------------------------------------

void ThreadEntries::set(QList<Row> next) {
  const qsizetype before = _rows.size();
  const qsizetype after = next.size();
  // Model rows run newest first: older entries go to the end, newer to row 0.
  if (before > 0 && after >= before && sameIds(_rows, 0, next, after - before, before)) {
    const int added = static_cast<int>(after - before);
    if (added > 0) beginInsertRows({}, 0, added - 1);
    _rows = std::move(next);
    if (added > 0) endInsertRows();
    Q_EMIT dataChanged(index(added), index(static_cast<int>(after) - 1));
    return;
  }
  if (before > 0 && after > before && sameIds(_rows, 0, next, 0, before)) {
    beginInsertRows({}, static_cast<int>(before), static_cast<int>(after) - 1);
    _rows = std::move(next);
    endInsertRows();
    Q_EMIT dataChanged(index(0), index(static_cast<int>(before) - 1));
    return;
  }
  // Removed or reordered entries, and the first fill of an empty model, end here. A search that
  // drops rows from the middle does too.
  beginResetModel();
  _rows = std::move(next);
  endResetModel();
}

int ThreadEntries::rowCount(const QModelIndex& parent) const {
  // A flat list: a row has no children, so a valid parent must answer 0.
  return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant ThreadEntries::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= _rows.size()) return {};
  // Model rows are mirrored against _rows: with 5 rows, row 0 reads _rows[4] and row 4 reads
  // _rows[0].
  const Row& row = at(index.row());
  const Entry& e = row.entry;
  switch (role) {
    case IdRole:
      return QVariant::fromValue(e.id);
    case AuthorRole:
      return e.author;
    case ShowNameRole:
      return row.showName;
    case TextRole:
      return row.text;
    case TimeRole:
      return row.demoOwn ? e.time + u("  ·  Демо") : e.time;
    case MineRole:
      return e.mine();
    case UnreadRole:
      return e.unread();
    case StarredRole:
      return e.starred;
    case MarkedRole:
      return row.marked;
    case AttachmentRole:
      // Keeps what follows the first dot: a name like "x.pdf" gives "pdf", and a name without a
      // dot gives an empty string.
      return e.attachment ? QString::fromStdString(toString(*e.attachment)).section(u'.', 1) : QString();
    case AttachmentNameRole:
      return e.attachment ? attachmentName(*e.attachment) : QString();
    case SenderRole:
      return QVariant::fromValue(e.senderId.value_or(0));
    case FoldedRole:
      return row.folded;
    case ChipsRole:
      return row.chips;
    case TilesRole:
      return row.tiles;
    case ContentRole: {
      // Echoes and demo entries have only their plain text: one paragraph per line.
      if (e.content) return QVariant::fromValue(ContentValue{e.content});
      QString html;
      // The text is parsed as HTML afterwards, so each line must be escaped first: "a<b", newline,
      // "c" becomes <p>a&lt;b</p><p>c</p>. An empty line still makes an empty paragraph.
      for (const QString& line : row.text.split(u'\n')) html += u("<p>") + line.toHtmlEscaped() + u("</p>");
      return QVariant::fromValue(ContentValue{MessageContent::html(html, std::nullopt)});
    }
    default:
      return {};
  }
}

QHash<int, QByteArray> ThreadEntries::roleNames() const {
  // The name "messageId" is also what the read marker's geometry source, set in the ThreadView
  // constructor, looks up on the list's items to recognise a bubble.
  return {{IdRole, "messageId"},
          {AuthorRole, "author"},
          {ShowNameRole, "showName"},
          {TextRole, "text"},
          {TimeRole, "time"},
          {MineRole, "mine"},
          {UnreadRole, "unread"},
          {StarredRole, "starred"},
          {MarkedRole, "marked"},
          {AttachmentRole, "attachment"},
          {AttachmentNameRole, "attachmentName"},
          {ContentRole, "content"},
          {SenderRole, "senderId"},
          {FoldedRole, "folded"},
          {ChipsRole, "chips"},
          {TilesRole, "tiles"}};
}

// --- ThreadView ------------------------------------------------------------

ThreadView::ThreadView(Setup setup, Frame frame, QObject* parent)
    : QObject(parent),
      _conversation(std::move(setup.conversation)),
      _live(setup.live),
      _onSend(std::move(setup.onSend)),
      _onLatest(std::move(setup.onLatest)),
      _onDemoStar(std::move(setup.onDemoStar)),
      _onAttachment(std::move(setup.onAttachment)),
      _messageId(setup.messageId),
      _realm(std::move(setup.realm)),
      _frame(std::move(frame)),
      _entries(new ThreadEntries(this)),
      _scroll(new LazyScroll(this)),
      _notices(new SnackBars(this)) {
  // The setup goes in by reference because the menu moves the clipboard function and the
  // destination picker out of it. The menu, the tile maker and the composer come before refresh()
  // below, which asks the menu for folds and chips and makes upload tiles.
  _makeMenu(setup);
  _makeTile = std::move(setup.makeTile);
  _makeComposer();
  if (_live) {
    auto* marker = new ReadMarker(
        *_live, _conversation,
        [live = _live](ConversationPtr conversation, QSet<qint64> ids) {
          return live->readVisible(std::move(conversation), std::move(ids));
        },
        this);
    // Positions are measured when the marker asks for them and not stored here, so scrolling and
    // layout changes leave nothing stale.
    marker->setGeometrySource([this] {
      ReadMarker::Geometry geometry;
      // _list is a QPointer: before watchList(), or once the list item is destroyed, it is null
      // and the geometry goes back without being marked attached.
      if (!_list) return geometry;
      geometry.attached = true;
      geometry.scrolling = _list->property("moving").toBool();
      geometry.viewport = _list->height();
      auto* content = _list->property("contentItem").value<QQuickItem*>();
      if (!content) return geometry;
      for (QQuickItem* child : content->childItems()) {
        const QVariant id = child->property("messageId");
        // The content item may hold children that are not bubbles; without a messageId property
        // they are skipped, as are hidden ones.
        if (!id.isValid() || !child->isVisible()) continue;
        // Mapped to the list and not to its scrolled content, so the box is relative to the
        // viewport: a bubble starting 40 pixels above the top edge gets y = -40.
        const QPointF top = child->mapToItem(_list, QPointF(0, 0));
        geometry.bubbles.insert(id.toLongLong(), ReadMarker::Box{top.y(), child->height()});
      }
      return geometry;
    });
    _reader = marker;
  }
  refresh();
}

void ThreadView::watchList(QQuickItem* list) {
  _list = list;
  // The list counts as mounted from now on, not only from the next rebuild.
  _syncReader();
}

void ThreadView::openAttachment(qint64 id) {
  // Looks among the rows shown now. An id that the search has filtered out, or one without an
  // attachment, does nothing.
  if (_disposed || !_onAttachment) return;
  for (int row = 0; row < _entries->size(); ++row)
    if (_entries->at(row).entry.id == id && _entries->at(row).entry.attachment)
      return _onAttachment(_entries->at(row).entry);
}

void ThreadView::listMoved() {
  // A move changes the geometry but not the conditions, so a new reading is scheduled without
  // sending the conditions again.
  if (auto* marker = qobject_cast<ReadMarker*>(_reader)) marker->scheduleRead();
}

void ThreadView::_syncReader() {
  // Null in the demo, where no marker is made; the cast then ends the method.
  auto* marker = qobject_cast<ReadMarker*>(_reader);
  if (!marker) return;
  ReadMarker::Conditions conditions;
  // _disposed and the mounted list are folded into visibility, so dispose() can switch the marker
  // off by calling this method after setting its flag.
  conditions.visible = !_disposed && _frame.visible && _list;
  conditions.locked = _frame.locked;
  conditions.routeCurrent = _frame.routeCurrent;
  conditions.resumed = _frame.resumed;
  conditions.searching = searchOpen();
  marker->setConditions(conditions);
  marker->scheduleRead();
}

// The model, scroll, notices, menu, dialogs, composer and read marker have this view as their
// parent, so QObject deletes them.
ThreadView::~ThreadView() = default;

void ThreadView::dispose() {
  // Set before the rest: _syncReader() below reads it to report the view as not visible, and a
  // signal that reaches refresh() during the teardown returns at once.
  _disposed = true;
  // Message menu: running actions stop at their next step, an open dialog closes.
  _menu->dispose();
  _dialogs->dismiss();
  // Composer: a send in flight finishes without touching the view.
  _composer->dispose();
  _syncReader();
  _notices->clear();
  _scroll->restart();
}

void ThreadView::setFrame(Frame frame) {
  _frame = std::move(frame);
  // The composer gets look and lock through a frame of its own, so a new frame has to be passed on
  // here as well.
  _composer->setFrame(Composer::Frame{_frame.look, _frame.locked});
  refresh();
}

std::optional<qint64> ThreadView::anchor() const {
  if (_live && _live->focusedMessageId()) return _live->focusedMessageId();
  return _messageId;
}

QList<Entry> ThreadView::_shownEntries() const {
  QList<Entry> all;
  if (_live) {
    all = _live->entriesFor(_conversation);
  } else if (_messageId) {
    // An anchored demo view ends at the anchor: with ids 1 to 5 and anchor 3 it shows 1, 2 and 3.
    // Live data needs no such cut here, since entriesFor() gives the entries to show.
    for (const Entry& e : _conversation->entries)
      if (e.id <= *_messageId) all.push_back(e);
  } else {
    all = _conversation->entries;
  }
  // A query of spaces alone trims to nothing and filters nothing.
  const QString query = searchText().trimmed().toLower();
  if (query.isEmpty()) return all;
  QList<Entry> kept;
  for (const Entry& e : all) {
    const QString name = e.attachment ? attachmentName(*e.attachment) : QString();
    // The fields are joined by spaces and matched as one string, so a query can span them: "anna
    // hi" finds author "Anna" with text "Hi all".
    if ((e.author + u' ' + e.text + u' ' + name).toLower().contains(query)) kept.push_back(e);
  }
  return kept;
}

void ThreadView::refresh() {
  if (_disposed) return;
  const QList<Entry> shown = _shownEntries();
  const std::optional<qint64> mark = anchor();
  const bool channel = _conversation->channel.has_value();
  // Formatted content is used once the live history knows its realm; until then rows carry the
  // entry's plain text and no tiles.
  const bool rich = _live && _live->history().realm().has_value();
  QList<ThreadEntries::Row> rows;
  rows.reserve(shown.size());
  for (const Entry& e : shown) {
    ThreadEntries::Row row;
    row.entry = e;
    row.text = e.text;
    if (rich && e.content) row.text = e.content->text();
    row.showName = channel && !e.mine();
    row.marked = mark && e.id == *mark;
    row.demoOwn = !_live && e.mine();
    row.folded = _menu->folded(e.id);
    if (_live) row.chips = _menu->chipsOf(e);
    if (rich && e.content) row.tiles = _tilesOf(e);
    rows.push_back(std::move(row));
  }
  // Set before _publish(), since showCenter(), centerText() and pageText() read it.
  _empty = rows.isEmpty();
  _entries->set(std::move(rows));
  const QString query = searchText().trimmed().toLower();
  // The callback is handed to the scroll and may run later, so it holds a QPointer and does
  // nothing once the view is gone.
  QPointer<ThreadView> self(this);
  // Counts shown, because rows was moved into the model above. An empty function stands for paging
  // not allowed at the moment.
  _scroll->update(static_cast<int>(shown.size()),
                  pagingAllowed() ? std::function<void()>([self] {
                    if (self) self->nextPage();
                  })
                                  : std::function<void()>(),
                  query, !query.isEmpty(), _frame.routeCurrent);
  _syncReader();
  _publish();
}

void ThreadView::_publish() {
  // Each group compares its values with those of the last call, so repeated refreshes stay silent.
  // One moved value notifies the whole group. The look group includes the decoration maps, so a
  // change of tones that alters a fill or border reaches the bubbles.
  if (_header.update(title(), subtitle(), hasBack())) Q_EMIT headerChanged();
  if (_search.update(searchOpen(), searchText())) Q_EMIT searchChanged();
  if (_load.update(showProgress(), failedText(), showCenter(), centerText(), showLatest(), pageVisible(), pageLoading(),
                   pageRetry(), pageText()))
    Q_EMIT loadChanged();
  if (_locked.update(locked())) Q_EMIT lockedChanged();
  if (_look.update(textSize(), nameColor(), wallpaper(), accent(), decorations())) Q_EMIT lookChanged();
}

QString ThreadView::subtitle() const {
  const auto& c = *_conversation;
  if (!_live) return c.channel ? u("# ") + *c.channel + u(" · Демо") : u("Личный чат · Демо");
  if (c.channel) return u("# ") + *c.channel + u(" · Тема");
  // A chat without a destination counts 0 people and is named like a one-to-one chat, though
  // peerId() answers 0 for it.
  const qsizetype people = c.destination ? c.destination->recipients().size() : 0;
  return people < 2 ? u("Личный чат") : u("Групповой чат");
}

qint64 ThreadView::peerId() const {
  const auto& c = *_conversation;
  if (c.channel || !c.destination) return 0;
  const auto people = c.destination->recipients();
  // One recipient, say {7}, gives 7; {7, 9} gives 0, which live also turns on photoColumn().
  return people.size() == 1 ? *people.begin() : 0;
}

bool ThreadView::showProgress() const {
  // Asks for the unfiltered entries and not _empty, so a search without matches does not bring up
  // the progress sign over a loaded thread.
  return _live && _live->threadLoading() && _live->entriesFor(_conversation).isEmpty();
}

QString ThreadView::failedText() const {
  // A failed older page is left out: the entries stay, and the footer offers the retry through
  // pageRetry().
  if (!_live || !_live->threadFailed() || _live->threadFailedOlder()) return {};
  if (anchor()) return u("Сообщение недоступно · Повторить");
  return _conversation->channel ? u("Не удалось загрузить тему · Повторить")
                                : u("Не удалось загрузить чат · Повторить");
}

// While older entries remain on the server, the footer is there and pageText() speaks for an empty
// list instead.
bool ThreadView::showCenter() const { return _empty && !pageVisible(); }

QString ThreadView::centerText() const {
  if (!showCenter()) return {};
  // Loading and failure have their own signs, so the centre stays blank meanwhile and does not
  // call the chat empty too early.
  if (flag(&LiveChats::threadLoading) || flag(&LiveChats::threadFailed)) return {};
  if (!searchText().trimmed().isEmpty()) return u("Ничего не найдено");
  return u("Начните переписку");
}

QString ThreadView::pageText() const {
  return _empty ? u("Совпадений нет. Прокрутите вверх для продолжения") : QString();
}

bool ThreadView::pagingAllowed() const {
  // This governs paging by scrolling. A failed load stops it, so the same page is not requested
  // over and over; the footer's retry calls nextPage() directly, which checks just the live data
  // and the lock.
  if (!_live) return false;
  return _live->threadHasOlder() && !_live->threadFailed() && !_live->threadLoading() && _frame.visible &&
         !_frame.locked && !_live->offline() && !_live->expired();
}

QVariantMap ThreadView::decoration(bool own, bool marked) const {
  const Decoration d = _frame.look.decoration(_frame.tones, own, marked);
  return {{u("fill"), d.fill},
          {u("border"), d.border},
          {u("topLeft"), d.corners.topLeft},
          {u("topRight"), d.corners.topRight},
          {u("bottomRight"), d.corners.bottomRight},
          {u("bottomLeft"), d.corners.bottomLeft}};
}

QVariantMap ThreadView::decorations() const {
  return {{u("own"), decoration(true, false)},
          {u("other"), decoration(false, false)},
          {u("ownMarked"), decoration(true, true)},
          {u("otherMarked"), decoration(false, true)}};
}

// A 400 wide window gives 332; 200 would give 166 and is raised to 200; 1000 would give 830 and is
// cut to 510.
double ThreadView::bubbleWidth(double windowWidth) { return std::clamp(0.83 * windowWidth, 200.0, 510.0); }

void ThreadView::toggleSearch() {
  // An engaged but empty _searchText means the search is open with nothing typed; a reset one
  // means closed. Closing drops the text, and refresh() brings the full thread back.
  if (_searchText)
    _searchText.reset();
  else
    _searchText = QString();
  refresh();
}

void ThreadView::setSearchText(const QString& text) {
  // Text arriving while the search is closed is ignored, so a late edit from the input field
  // cannot reopen it. Equal text stops here too, which keeps a two-way binding from going round.
  if (!_searchText || *_searchText == text) return;
  _searchText = text;
  refresh();
}

void ThreadView::nextPage() {
  // Also the footer's retry after a failed older page; never while locked.
  if (_live && !_frame.locked) detach(_live->loadThread(true));
}

void ThreadView::retryLoad() {
  if (_live) detach(_live->loadThread());
}

void ThreadView::latest() {
  if (_onLatest) _onLatest();
}

void ThreadView::back() {
  if (_frame.onBack) _frame.onBack();
}

void ThreadView::customize() {
  if (_frame.onCustomize) _frame.onCustomize();
}

void ThreadView::notice(const QString& text) { _notices->show(SnackBars::Notice{text, 3000, {}, {}}, true); }

// --- Message menu ----------------------------------------------------------

void ThreadView::_makeMenu(Setup& setup) {
  _dialogs = new MenuDialogs(this);
  MessageMenu::Setup s;
  s.conversation = _conversation;
  // The demo gets no actions even if the setup carries some, in line with ownUserId 0 below.
  s.actions = _live ? setup.actions : nullptr;
  s.live = _live;
  s.ownUserId = _live ? _live->history().ownUserId() : 0;
  s.notice = [this](QString text) { notice(text); };
  // Without a copy function in the setup, text goes to the system clipboard.
  s.copy = setup.copy ? std::move(setup.copy) : [](QString text) { Clipboard().copy(text); };
  s.onQuote = [this](QString quote, Entry entry) { _quoteFromMenu(std::move(quote), std::move(entry)); };
  s.onDemoStar = [this](Entry entry) {
    if (_onDemoStar) _onDemoStar(entry);
  };
  s.setUnreadMarker = [this](qint64 id) {
    // _reader is looked up at call time, not captured: the constructor makes the menu before the
    // marker, so the pointer is still null here. In the demo it stays null and the call does
    // nothing.
    if (auto* marker = qobject_cast<ReadMarker*>(_reader)) marker->markUnreadFrom(id);
  };
  s.restoreUnreadMarker = [this] {
    if (auto* marker = qobject_cast<ReadMarker*>(_reader)) marker->unreadFailed();
  };
  s.entryById = [this](qint64 id) { return _shownEntry(id); };
  s.dialogs = _dialogs->hooks(_conversation, std::move(setup.newChat));
  _menu = new MessageMenu(std::move(s), this);
  // Rows hold a copy of the folded state, so a fold becomes visible once they are rebuilt.
  connect(_menu, &MessageMenu::foldedChanged, this, [this] { refresh(); });
}

std::optional<Entry> ThreadView::_shownEntry(qint64 id) const {
  for (int row = 0; row < _entries->size(); ++row)
    if (_entries->at(row).entry.id == id) return _entries->at(row).entry;
  return std::nullopt;
}

void ThreadView::_quoteFromMenu(QString quote, Entry entry) {
  if (_disposed) return;
  // Closing an open search shows the whole thread again while the quote is being answered.
  if (_searchText) {
    _searchText.reset();
    refresh();
  }
  _composer->setQuote(std::move(quote), std::move(entry));
  Q_EMIT focusInput(-1);
}

void ThreadView::insertEmoji(int selectionStart, int selectionEnd) {
  if (_disposed) return;
  // The coroutine is static and takes a QPointer, since the view can be destroyed while the emoji
  // dialog is open.
  _insertEmoji(this, selectionStart, selectionEnd);
}

QCoro::Task<> ThreadView::_insertEmoji(QPointer<ThreadView> self, int selectionStart, int selectionEnd) {
  QCoro::Task<std::optional<QString>> choosing = self->_dialogs->chooseEmoji(false);
  const std::optional<QString> glyph = co_await std::move(choosing);
  // After the wait everything has to be checked again: the dialog may have closed without a glyph,
  // and the view may be gone or disposed.
  if (!glyph || !self || self->_disposed) co_return;
  // The input is read after the choice, so text changed meanwhile is kept; the selection offsets
  // are those passed in when the dialog was opened.
  const QString before = self->_composer->input();
  const InsertedEmoji inserted = screens::insertEmoji(before, selectionStart, selectionEnd, *glyph);
  self->_composer->setInput(inserted.text);
  // Comes after setInput(), because the caret position refers to the new text.
  Q_EMIT self->focusInput(inserted.caret);
}

// --- Composer --------------------------------------------------------------

void ThreadView::_makeComposer() {
  Composer::Setup s;
  s.conversation = _conversation;
  s.live = _live;
  s.onSend = _onSend;
  s.notice = [this](QString text) { notice(text); };
  s.onEmoji = [this](int selectionStart, int selectionEnd) { insertEmoji(selectionStart, selectionEnd); };
  _composer = new Composer(std::move(s), Composer::Frame{_frame.look, _frame.locked}, this);
  // A signal wired to a signal: each completed send asks the list to go to its newest entry.
  connect(_composer, &Composer::sent, this, &ThreadView::jumpToLatest);
}

QVariantList ThreadView::_tilesOf(const Entry& entry) {
  QVariantList out;
  if (!_makeTile) return out;
  // Needs entry.content to be set; refresh() checks that before calling.
  for (const Upload& upload : entry.content->uploads()) {
    // The message id is part of the key, so one upload shared in two messages gets a tile for
    // each.
    const QString key = QString::number(entry.id) + u' ' + upload.uri.toString();
    // A reference into the hash, so the assignment below also stores the tile. Later refreshes
    // reuse it instead of making a new one; a null result is asked for again next time.
    QObject*& tile = _tiles[key];
    if (!tile) tile = _makeTile(upload, entry.id, this);
    if (tile) out.push_back(QVariant::fromValue(tile));
  }
  return out;
}

}  // namespace pellix::screens
