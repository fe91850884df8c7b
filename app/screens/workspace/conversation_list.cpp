#include "conversation_list.h"

#include "workspace.h"

namespace pellix::screens {

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

// Empty parts are skipped, so "  Anna Lee" gives "Anna" and not an empty word.
QString firstWord(const QString& text) { return text.section(u' ', 0, 0, QString::SectionSkipEmpty); }

}  // namespace

ConversationList::ConversationList(Workspace& workspace)
    : QAbstractListModel(&workspace), _workspace(&workspace), _scroll(new LazyScroll(this)) {}

ConversationList::Chip ConversationList::filterKind() const {
  switch (_workspace->tab()) {
    case Workspace::Tab::Inbox:
      return Chip::Unread;
    case Workspace::Tab::Channels:
      return Chip::Topics;
    default:
      return _workspace->chip();
  }
}

QString ConversationList::search() const { return _workspace->search(); }

QString ConversationList::searchHint() const {
  return _workspace->tab() == Workspace::Tab::Channels ? u("Поиск в каналах") : u("Поиск в чатах");
}

bool ConversationList::showChips() const { return _workspace->tab() == Workspace::Tab::Chats; }

QStringList ConversationList::chips() const { return {u("Все"), u("Новые"), u("Личные"), u("Темы")}; }

ConversationList::Chip ConversationList::chip() const { return _workspace->chip(); }

bool ConversationList::connecting() const { return _workspace->live() && _workspace->live()->connecting(); }

QString ConversationList::emptyText() const {
  return _workspace->tab() == Workspace::Tab::Inbox ? u("Нет непрочитанных сообщений") : u("Ничего не найдено");
}

bool ConversationList::grouped() const { return _workspace->tab() == Workspace::Tab::Channels && _workspace->demo(); }

QVariantList ConversationList::groups() const {
  if (!grouped()) return {};
  QStringList order;
  QHash<QString, QVariantList> members;
  for (int i = 0; i < _rows.size(); ++i) {
    const QString name = _rows[i]->channel.value_or(QString());
    if (!members.contains(name)) order << name;
    members[name].push_back(QVariantMap{{u("row"), i}, {u("title"), _rows[i]->title}});
  }
  QVariantList out;
  for (const QString& name : order)
    out.push_back(QVariantMap{{u("title"), u("# ") + name}, {u("rows"), members[name]}});
  return out;
}

bool ConversationList::more() const { return _workspace->live() && _workspace->live()->hasOlder(); }

// more() is false without a live hub, so it also guards the pointer used after it. The retry
// getter and canPage() rely on the same order.
bool ConversationList::footerLoading() const { return more() && _workspace->live()->loadingOlder(); }

bool ConversationList::footerRetry() const { return more() && _workspace->live()->olderFailed(); }

QString ConversationList::footerText() const { return u("Прокрутите вниз для продолжения"); }

bool ConversationList::canPage() const {
  LiveChats* live = _workspace->live();
  return more() && _workspace->listActive() && !live->loadingOlder() && !live->olderFailed();
}

QString ConversationList::previewLine(const Conversation& conversation) {
  // An attachment's name wins over the formatted content, and that wins over the plain text. A
  // draft then replaces the whole line, even in a channel.
  const Entry last = conversation.last();
  QString preview;
  if (last.attachment)
    preview = attachmentName(*last.attachment);
  else if (last.content)
    preview = last.content->preview();
  else
    preview = last.text;
  if (!conversation.draft.isEmpty()) return u("Черновик · ") + conversation.draft;
  if (conversation.channel) return firstWord(last.author) + u(" · ") + preview;
  return preview;
}

void ConversationList::setSearch(const QString& text) { _workspace->setSearch(text); }

void ConversationList::chooseChip(int index) {
  if (index < 0 || index >= chips().size()) return;
  _workspace->setChip(static_cast<Chip>(index));
}

void ConversationList::openRow(int row) {
  if (row < 0 || row >= _rows.size()) return;
  _workspace->open(_rows[row]);
}

void ConversationList::retryOlder() {
  if (LiveChats* live = _workspace->live()) live->refresh(true);
}

QString ConversationList::keyOf(const ConversationPtr& conversation) {
  if (conversation->destination) return conversation->destination->key();
  // Without a destination the object's address serves as the key. It is unique among living
  // conversations but changes when the object is recreated, so it must not be stored.
  return u("local:") + QString::number(reinterpret_cast<quintptr>(conversation.get()), 16);
}

void ConversationList::rebuild() {
  const int kind = static_cast<int>(filterKind());
  const QString query = _workspace->search();
  QList<ConversationPtr> rows;
  QStringList keys;
  for (const ConversationPtr& c : _workspace->book().chats) {
    if (!c->matches(query, kind)) continue;
    rows.push_back(c);
    keys.push_back(keyOf(c));
  }
  if (keys == _keys) {
    _rows = std::move(rows);
    if (!_rows.isEmpty()) Q_EMIT dataChanged(index(0), index(static_cast<int>(_rows.size()) - 1));
  } else {
    beginResetModel();
    _rows = std::move(rows);
    _keys = std::move(keys);
    endResetModel();
  }
  std::function<void()> next;
  if (canPage()) {
    QPointer<LiveChats> live(_workspace->live());
    next = [live] {
      if (live) live->refresh(true);
    };
  }
  _scroll->update(static_cast<int>(_rows.size()), std::move(next),
                  QString::number(static_cast<int>(_workspace->chip())) + u'\n' + query, !query.trimmed().isEmpty(),
                  _workspace->routeCurrent());
  _publish();
}

void ConversationList::_publish() {
  if (_filter.update(search(), searchHint(), showChips(), chip(), emptyText(), grouped())) Q_EMIT filterChanged();
  if (_connecting.update(connecting())) Q_EMIT connectingChanged();
  if (_rowsGroup.update(empty(), groups())) Q_EMIT rowsChanged();
  if (_footer.update(more(), footerLoading(), footerRetry())) Q_EMIT footerChanged();
}

int ConversationList::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant ConversationList::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= _rows.size()) return {};
  const Conversation& c = *_rows[index.row()];
  switch (role) {
    case KeyRole:
      return _keys.value(index.row());
    case TitleRole:
      return c.title;
    case ChannelRole:
      return c.channel ? u("# ") + *c.channel : QString();
    case PreviewRole:
      return previewLine(c);
    case TimeRole:
      return c.last().time;
    case UnreadRole:
      return c.unread;
    case ToneRole:
      return c.tone;
    case SelectedRole:
      return _workspace->wide() && _rows[index.row()] == _workspace->selected();
    case UserIdRole:
      if (_workspace->live() && c.destination && c.destination->isDirect() && c.destination->recipients().size() == 1)
        return QVariant::fromValue(c.destination->recipients().first());
      return QVariant::fromValue(qint64(-1));
    default:
      return {};
  }
}

QHash<int, QByteArray> ConversationList::roleNames() const {
  return {{KeyRole, "key"},         {TitleRole, "title"},       {ChannelRole, "channel"},
          {PreviewRole, "preview"}, {TimeRole, "time"},         {UnreadRole, "unread"},
          {ToneRole, "tone"},       {SelectedRole, "selected"}, {UserIdRole, "userId"}};
}

}  // namespace pellix::screens
