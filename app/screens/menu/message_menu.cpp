/*
 * Builds the menu of a chat message and carries out the chosen action. menuFor() and chipsFor()
 * turn an entry into plain maps for QML; choose() and tapChip() look the entry up again by id and
 * start perform(), which awaits run() and turns an exception into a notice. The steps of run()
 * wait for dialogs and server calls, and since the menu can be disposed of or destroyed meanwhile,
 * they hold a QPointer and check it before touching members again. EditMessage and ReadersDialog
 * are the state objects behind two of the dialogs, created with the menu as parent.
 */
#include "message_menu.h"

#include "core/emoji.h"
#include "core/live_chats.h"
#include "core/message_actions.h"
#include "core/server_history.h"

#include <QPointer>
#include <QTime>

namespace pellix::screens {

QUrl menuViewUrl() { return QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Menu/qml/MessageMenuPopup.qml")); }

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

// value is the word that run() compares with; one it does not know is taken as an emoji there, so
// both places must change together.
MenuItem action(const char* value, const char* text, const char* icon, bool danger = false) {
  return {MenuItem::Kind::action, QString::fromLatin1(value), u(text), QString::fromLatin1(icon), danger};
}
MenuItem divider() { return {MenuItem::Kind::divider, {}, {}, {}, false}; }

}  // namespace

QString actionFailureText(Fault fault) {
  switch (fault) {
    case Fault::rejected:
      return u("Zulip отклонил действие. Проверьте права и доступность сообщения.");
    case Fault::rate:
      return u("Слишком много запросов. Повторите позже.");
    default:
      return u("Действие не подтверждено. Проверьте подключение и обновите чат.");
  }
}

QString editFailureText(Fault fault) {
  return fault == Fault::rejected
             ? u("Zulip отклонил правку. Проверьте, не изменилось ли сообщение и не истёк ли срок правки.")
             : u("Не удалось подтвердить правку. Проверьте подключение.");
}

// Without live data four items remain: quote, copy, star and fold, the same four that run() allows
// without actions.
QList<MenuItem> menuItems(const Entry& entry, bool live, bool channel, bool folded) {
  const bool own = entry.mine();
  QList<MenuItem> out;
  if (live) {
    out.append({MenuItem::Kind::quick, {}, {}, {}, false});
    out.append(divider());
  }
  out.append(action("quote", "Цитировать сообщение", "format_quote"));
  if (live) out.append(action("forward", "Переслать сообщение", "forward"));
  out.append(action("copy", "Скопировать текст", "content_copy"));
  out.append(entry.starred ? action("star", "Убрать из избранного", "star")
                           : action("star", "Добавить в избранное", "star_border"));
  if (live) {
    // The divider is added when at least one item of this group follows. For another's direct
    // message the group is empty, and a divider here would stand next to the one below.
    if (own || channel) out.append(divider());
    if (own) out.append(action("edit", "Редактировать сообщение", "edit"));
    if (channel) out.append(action("move", "Переместить сообщение", "drive_file_move"));
    if (own) out.append(action("delete", "Удалить сообщение", "delete", true));
    out.append(divider());
    out.append(action("react", "Добавить эмодзи-реакцию", "add_reaction"));
    out.append(action("unread", "Пометить как непрочитанные с этого места", "mark_chat_unread"));
    out.append(action("remind", "Напомнить мне об этом", "alarm"));
  }
  out.append(folded ? action("fold", "Развернуть сообщение", "unfold_more")
                    : action("fold", "Свернуть сообщение", "unfold_less"));
  if (live) {
    out.append(divider());
    out.append(action("readers", "Показать подтверждения прочтения", "done_all"));
    out.append(action("link", "Скопировать ссылку на сообщение", "link"));
  }
  return out;
}

QList<QuickCell> quickCells(const Entry& entry, qint64 ownUserId) {
  QList<QuickCell> out;
  const auto& table = emojiTable();
  for (qsizetype i = 0; i < 6 && i < table.size(); ++i) {
    QuickCell cell{table[i].glyph, false};
    for (const Reaction& r : entry.reactions)
      if (r.glyph() == cell.glyph && r.users.count(ownUserId)) cell.selected = true;
    out.append(cell);
  }
  return out;
}

QList<ReactionChip> reactionChips(const Entry& entry, qint64 ownUserId) {
  QList<ReactionChip> out;
  for (const Reaction& r : entry.reactions) {
    ReactionChip chip;
    // Message 42 with code 1f44d gives react-42-1f44d.
    chip.key = QStringLiteral("react-%1-%2").arg(entry.id).arg(r.emojiCode);
    chip.glyph = r.glyph();
    chip.text = chip.glyph + QStringLiteral("  ") + QString::number(r.users.size());
    chip.mine = r.users.count(ownUserId) > 0;
    // The whole reaction is kept, so that tapChip() can pass on the exact one tapped rather than
    // just its glyph.
    chip.group = r;
    out.append(chip);
  }
  return out;
}

QList<ReminderOption> reminderOptions(const QDateTime& now) {
  // Drops the seconds: at 14:37:52 the last option is 14:37:00 seven days later, while the first
  // two keep them.
  const QTime minute(now.time().hour(), now.time().minute());
  return {
      {u("Через 20 минут"), now.addSecs(20 * 60)},
      {u("Через час"), now.addSecs(60 * 60)},
      {u("Завтра в 09:00"), QDateTime(now.date().addDays(1), QTime(9, 0))},
      {u("Через неделю"), QDateTime(now.date().addDays(7), minute)},
  };
}

// Replaces the selection, which may run backwards, and returns the position just after the glyph
// in UTF-16 units. For "hello" with 3 and 1 and a glyph of size 2, the text becomes h, glyph, lo
// and the position 3. A range outside the text appends the glyph instead.
InsertedEmoji insertEmoji(const QString& text, int selectionStart, int selectionEnd, const QString& glyph) {
  const int from = std::min(selectionStart, selectionEnd);
  const int to = std::max(selectionStart, selectionEnd);
  if (from < 0 || to > text.size()) return {text + glyph, static_cast<int>(text.size() + glyph.size())};
  return {text.left(from) + glyph + text.mid(to), static_cast<int>(from + glyph.size())};
}

QString destinationSubtitle(const Conversation& conversation) {
  return conversation.channel ? *conversation.channel : u("Личный чат");
}

QString destinationPreview(const Conversation& target, const Entry& entry) {
  const QString head = target.channel ? QStringLiteral("# ") + *target.channel + u(" → ") + target.title : target.title;
  return head + QStringLiteral("\n\n") + entry.text;
}

// --- ReadersDialog

void ReadersDialog::finish(std::optional<QStringList> names) {
  _loading = false;
  if (!names)
    _body = u("Не удалось получить список. Проверьте подключение и доступность подтверждений в организации.");
  else if (names->isEmpty())
    _body = u("Пока нет подтверждений. Видны только участники, которые разрешили их отправлять.");
  else
    _body = names->join(u'\n') + QStringLiteral("\n\n") + u("Видны только доступные подтверждения.");
  Q_EMIT changed();
}

// --- EditMessage

EditMessage::EditMessage(QString markdown, Save save, QObject* parent)
    : QObject(parent), _markdown(std::move(markdown)), _save(std::move(save)), _text(_markdown) {
  // _text starts as a copy of the _markdown member, since the parameter has been moved from;
  // canSave() is therefore false until the text changes.
  _publish();
}

void EditMessage::setText(const QString& text) {
  if (text == _text) return;
  _text = text;
  Q_EMIT textChanged();
  _publish();
}

// Must follow a change of _saving, _error or _text, or the view keeps showing the earlier state.
void EditMessage::_publish() {
  if (_state.update(saving(), error(), canSave(), canCancel())) Q_EMIT stateChanged();
}

// Blank text cannot be saved, yet the comparison is on the untrimmed text, so an added space alone
// counts as a change.
bool EditMessage::canSave() const { return !_saving && !_text.trimmed().isEmpty() && _text != _markdown; }

void EditMessage::save() {
  if (!canSave()) return;
  // The copy is what gets sent, even if the user types on during the save. The task is not
  // awaited, which works because doSave() catches what _save throws.
  doSave(_text);
}

// Does not cancel a running save; doSave() finishes it but then leaves out closed().
void EditMessage::dismiss() { _shown = false; }

QCoro::Task<> EditMessage::doSave(QString text) {
  QPointer<EditMessage> self(this);
  _saving = true;
  _error.clear();
  _publish();
  std::optional<Fault> failed;
  try {
    co_await _save(text);
  } catch (Fault f) {
    failed = f;
  } catch (...) {
    failed = Fault::unavailable;
  }
  if (!self) co_return;
  _saving = false;
  if (failed) _error = editFailureText(*failed);
  _publish();
  if (!failed && _shown) Q_EMIT closed();
}

// --- MessageMenu

MessageMenu::MessageMenu(Setup setup, QObject* parent) : QObject(parent), _s(std::move(setup)) { menuViewUrl(); }

MessageMenu::~MessageMenu() = default;

// Running actions are not cancelled; they stop at their next check, and notices are dropped.
void MessageMenu::dispose() { _disposed = true; }

QList<MenuItem> MessageMenu::items(const Entry& entry) const {
  return menuItems(entry, live(), _s.conversation && _s.conversation->channel.has_value(), folded(entry.id));
}

QList<ConversationPtr> MessageMenu::candidates(bool move) const {
  QList<ConversationPtr> out;
  if (!_s.live) return out;
  for (const ConversationPtr& c : _s.live->history().book().chats) {
    // Must be left out: destinationOn() answers the shown conversation for the other row, and
    // forwardOrMove() reads it that way.
    if (c == _s.conversation) continue;
    if (move && !c->channel) continue;
    out.append(c);
  }
  return out;
}

bool MessageMenu::busy(qint64 id) const { return _s.actions && _s.actions->changing().contains(id); }

void MessageMenu::notice(const QString& text) {
  if (!_disposed && _s.notice) _s.notice(text);
}

QDateTime MessageMenu::now() const { return _s.now ? _s.now() : QDateTime::currentDateTime(); }

// Catches what run() throws, so callers may drop the returned task without losing an error.
// Arguments are taken by value because the caller's copies can be gone when the coroutine resumes.
QCoro::Task<> MessageMenu::perform(Entry entry, QString action, std::optional<Reaction> group) {
  QPointer<MessageMenu> self(this);
  std::optional<Fault> failed;
  try {
    co_await run(std::move(entry), std::move(action), std::move(group));
  } catch (Fault f) {
    failed = f;
  } catch (...) {
    failed = Fault::unavailable;
  }
  if (failed && self) self->notice(actionFailureText(*failed));
}

QCoro::Task<> MessageMenu::run(Entry entry, QString action, std::optional<Reaction> group) {
  QPointer<MessageMenu> self(this);
  // Ask this after a wait and before using members. self lives in the coroutine frame, so the
  // captured reference stays valid across suspensions.
  auto gone = [&] { return !self || self->_disposed; };
  MessageActions* actions = _s.actions;
  // The live-only actions need the live data; the demo menu never offers them.
  static const QSet<QString> local = {"copy", "fold", "quote", "star"};
  // Past this point the other branches use actions without a null check.
  if (!actions && !local.contains(action)) co_return;

  if (action == u"copy") {
    if (_s.copy) _s.copy(entry.text);
    notice(u("Текст скопирован"));
  } else if (action == u"link") {
    if (_s.copy) _s.copy(actions->messageUrl(entry.id));
    notice(u("Ссылка скопирована"));
  } else if (action == u"fold") {
    // remove() returns false when the id was not folded, so this toggles it.
    if (!_folded.remove(entry.id)) _folded.insert(entry.id);
    Q_EMIT foldedChanged(entry.id);
  } else if (action == u"quote") {
    QString quote;
    if (actions)
      quote = co_await actions->quote(entry);
    else
      quote = QStringLiteral("> ") + entry.text + QStringLiteral("\n\n");
    if (gone()) co_return;
    if (_s.onQuote) _s.onQuote(quote, entry);
  } else if (action == u"forward" || action == u"move") {
    co_await forwardOrMove(std::move(entry), action == u"move");
  } else if (action == u"edit") {
    co_await edit(std::move(entry));
  } else if (action == u"delete") {
    // The hook is called without a check, unlike edit, readers and newChat, so it must be set.
    const bool sure = co_await _s.dialogs.confirm(u("Удалить сообщение?"), u("Удалить"),
                                                  u("Сообщение исчезнет у всех участников.\n\n") + entry.text, true);
    if (!sure || gone()) co_return;
    co_await actions->deleteMessage(entry);
  } else if (action == u"star") {
    if (!actions) {
      if (_s.onDemoStar) _s.onDemoStar(entry);
    } else {
      co_await actions->star(entry);
    }
  } else if (action == u"unread") {
    if (_s.setUnreadMarker) _s.setUnreadMarker(entry.id);
    // Held until after the gone() check, because restoring the marker uses members; the rethrow
    // then lets perform() show the failure text.
    std::exception_ptr failed;
    try {
      co_await actions->unreadFrom(_s.conversation, entry.id);
    } catch (...) {
      failed = std::current_exception();
    }
    if (gone()) co_return;
    if (failed) {
      if (_s.restoreUnreadMarker) _s.restoreUnreadMarker();
      std::rethrow_exception(failed);
    }
    notice(u("Отмечено как непрочитанное до следующего открытия чата"));
  } else if (action == u"remind") {
    const std::optional<QDateTime> time = co_await _s.dialogs.reminder(reminderOptions(now()));
    if (!time || gone()) co_return;
    co_await actions->remind(entry.id, *time);
    if (gone()) co_return;
    notice(u("Напоминание сохранено в Zulip"));
  } else if (action == u"readers") {
    auto* dialog = new ReadersDialog(this);
    if (_s.dialogs.readers) _s.dialogs.readers(dialog);
    co_await readers(entry.id, dialog);
  } else if (action == u"react") {
    const std::optional<QString> glyph = co_await _s.dialogs.emoji(true);
    if (!glyph || gone()) co_return;
    co_await actions->react(entry, *glyph);
  } else {
    // The action is the emoji glyph itself here. group is set when a chip was tapped and empty for
    // a value from choose().
    co_await actions->react(entry, action, group);
  }
}

QVariantList MessageMenu::menuFor(qint64 id) const {
  QVariantList out;
  const std::optional<Entry> entry = _s.entryById ? _s.entryById(id) : std::nullopt;
  if (!entry) return out;
  for (const MenuItem& item : items(*entry)) {
    QVariantMap line;
    line["kind"] = item.kind == MenuItem::Kind::quick     ? QStringLiteral("quick")
                   : item.kind == MenuItem::Kind::divider ? QStringLiteral("divider")
                                                          : QStringLiteral("action");
    line["value"] = item.value;
    line["text"] = item.text;
    line["icon"] = item.icon;
    line["danger"] = item.danger;
    if (item.kind == MenuItem::Kind::quick) {
      QVariantList cells;
      for (const QuickCell& c : quick(*entry)) cells.append(QVariantMap{{"glyph", c.glyph}, {"selected", c.selected}});
      line["cells"] = cells;
    }
    out.append(line);
  }
  return out;
}

QVariantList MessageMenu::chipsFor(qint64 id) const {
  const std::optional<Entry> entry = _s.entryById ? _s.entryById(id) : std::nullopt;
  return entry ? chipsOf(*entry) : QVariantList();
}

QVariantList MessageMenu::chipsOf(const Entry& entry) const {
  QVariantList out;
  for (const ReactionChip& c : chips(entry))
    out.append(QVariantMap{{"key", c.key}, {"text", c.text}, {"mine", c.mine}});
  return out;
}

void MessageMenu::choose(qint64 id, const QString& value) {
  // Dividers and the quick line have an empty value, so choosing them does nothing.
  if (_disposed || value.isEmpty()) return;
  if (const std::optional<Entry> entry = _s.entryById ? _s.entryById(id) : std::nullopt) perform(*entry, value);
}

void MessageMenu::tapChip(qint64 id, int index) {
  if (_disposed) return;
  const std::optional<Entry> entry = _s.entryById ? _s.entryById(id) : std::nullopt;
  if (!entry) return;
  // Built again from the current entry, whose reactions may have changed since the view drew them,
  // so the index needs a fresh range check.
  const QList<ReactionChip> list = chips(*entry);
  if (index < 0 || index >= list.size()) return;
  perform(*entry, list[index].glyph, list[index].group);
}

QCoro::Task<> MessageMenu::forwardOrMove(Entry entry, bool move) {
  QPointer<MessageMenu> self(this);
  auto gone = [&] { return !self || self->_disposed; };
  MessageActions* actions = _s.actions;
  // Copied before the first wait, so the later comparisons use the conversation the action started
  // in.
  const ConversationPtr shown = _s.conversation;

  ConversationPtr target = co_await _s.dialogs.destination(move, candidates(move));
  if (gone() || !target) co_return;
  if (target == shown) {
    // The "other" row: the destination picker chooses.
    if (!_s.dialogs.newChat) co_return;
    target = co_await self->_s.dialogs.newChat(move);
    if (gone() || !target || target == shown) co_return;
  }

  // Plain locals: g++ 12 mishandles conditional temporaries inside co_await.
  QString title = u("Переслать сообщение?");
  QString button = u("Переслать");
  QString done = u("Сообщение переслано");
  if (move) {
    title = u("Переместить сообщение?");
    button = u("Переместить");
    done = u("Сообщение перемещено");
  }
  const QString preview = destinationPreview(*target, entry);
  const bool sure = co_await self->_s.dialogs.confirm(title, button, preview, false);
  if (!sure || gone()) co_return;

  if (move) {
    // A direct chat, or a target with no destination, cannot take a moved message. perform() shows
    // this throw as the rejected text, and nothing has been sent yet.
    if (!target->destination || target->destination->isDirect()) throw Fault::rejected;
    co_await actions->move(entry, *target->destination);
  } else {
    const QString text = co_await actions->quote(entry, true);
    if (gone()) co_return;
    co_await self->_s.live->send(target, text, true);
  }
  if (gone()) co_return;
  self->notice(done);
}

QCoro::Task<> MessageMenu::edit(Entry entry) {
  QPointer<MessageMenu> self(this);
  MessageActions* actions = _s.actions;
  const QString markdown = co_await actions->markdown(entry.id);
  if (!self || self->_disposed) co_return;
  // The callback owns copies of entry and markdown, so a save still has the text as first fetched
  // to pass along with the new one. actions is a plain pointer and must outlive the dialog.
  auto* dialog = new EditMessage(
      markdown, [actions, entry, markdown](QString text) { return actions->edit(entry, markdown, std::move(text)); },
      this);
  connect(dialog, &EditMessage::closed, dialog, &QObject::deleteLater);
  if (_s.dialogs.edit) _s.dialogs.edit(dialog);
}

// A failure leaves names null, which finish() turns into its own text, so perform() shows no
// second notice. The guard is needed because the dialog is destroyed with its parent menu.
QCoro::Task<> MessageMenu::readers(qint64 id, ReadersDialog* dialog) {
  QPointer<ReadersDialog> guard(dialog);
  std::optional<QStringList> names;
  try {
    names = co_await _s.actions->readers(id);
  } catch (...) {
  }
  if (guard) guard->finish(std::move(names));
}

}  // namespace pellix::screens
