/*
 * Lets the coroutines of the message menu wait for an answer the user gives in QML. A static
 * coroutine fills in the texts and rows, then ask() closes a dialog still open, installs a Pending
 * and opens the new kind. answer() and dismiss() both end in finish(), which stores the value and
 * resumes the waiter; an invalid QVariant stands for a dismissal. The edit and readers dialogs
 * skip ask(), because their own objects carry the state and no answer is awaited.
 */
#include "message_dialogs.h"

#include "core/emoji.h"

#include <QPointer>

namespace pellix::screens {

namespace {

// Holds its own share of the Pending, because finish() drops _pending before the waiter reads the
// value. If a changed() handler has answered already, done is true and the coroutine does not
// suspend.
struct Wait {
  std::shared_ptr<MenuDialogs::Pending> pending;
  bool await_ready() const noexcept { return pending->done; }
  void await_suspend(std::coroutine_handle<> h) noexcept { pending->waiter = h; }
  QVariant await_resume() const { return pending->value; }
};

QString u(const char* text) { return QString::fromUtf8(text); }

}  // namespace

MenuDialogs::MenuDialogs(QObject* parent) : QObject(parent) {}

MenuDialogs::~MenuDialogs() {
  // A waiting action stays suspended: nothing it would touch is shown any more.
  if (_pending) _pending->waiter = {};
}

// One signal serves every property, so texts and rows must be set before this call.
void MenuDialogs::open(Kind kind) {
  _kind = kind;
  Q_EMIT changed();
}

QCoro::Task<QVariant> MenuDialogs::ask(Kind kind) {
  // A new dialog replaces one still open: that one answers nothing.
  finish(QVariant());
  auto pending = std::make_shared<Pending>();
  // Installed before open(), so an answer given straight from a changed() handler finds it.
  _pending = pending;
  open(kind);
  // A named awaiter: g++ 12 destroys a temporary one twice here.
  Wait wait{pending};
  QVariant value = co_await wait;
  co_return value;
}

void MenuDialogs::finish(QVariant value) {
  // Taken out first, so a nested finish() from a changed() handler finds nothing to do. The resume
  // comes last, as the waiter may open another dialog or delete this object.
  std::shared_ptr<Pending> pending = std::exchange(_pending, nullptr);
  if (_kind != Kind::None) {
    _kind = Kind::None;
    Q_EMIT changed();
  }
  if (!pending || pending->done) return;
  pending->done = true;
  pending->value = std::move(value);
  if (auto w = std::exchange(pending->waiter, {})) w.resume();
}

// An invalid value would read as a dismissal, so a plain confirmation becomes true.
void MenuDialogs::answer(const QVariant& value) { finish(value.isValid() ? value : QVariant(true)); }

void MenuDialogs::dismiss() {
  // Must run before finish(), which resets _kind. It tells the editor it is hidden, so a save
  // still running ends without closed().
  if (_kind == Kind::Edit && _editor) _editor->dismiss();
  finish(QVariant());
}

// The dialogs' coroutines take the bridge by a guarded pointer and every
// argument by value: the hooks outlive any one call, and the bridge may go.
QCoro::Task<bool> MenuDialogs::confirmOn(QPointer<MenuDialogs> self, QString title, QString action, QString body,
                                         bool danger) {
  if (!self) co_return false;
  self->_title = std::move(title);
  self->_action = std::move(action);
  self->_body = std::move(body);
  self->_danger = danger;
  self->_rows.clear();
  QCoro::Task<QVariant> asking = self->ask(Kind::Confirm);
  const QVariant v = co_await std::move(asking);
  co_return v.isValid() && v.toBool();
}

QCoro::Task<ConversationPtr> MenuDialogs::destinationOn(QPointer<MenuDialogs> self, ConversationPtr shown, bool move,
                                                        QList<ConversationPtr> candidates) {
  if (!self) co_return ConversationPtr();
  self->_title = move ? u("Куда переместить") : u("Кому переслать");
  self->_other = move ? u("Другая тема") : u("Выбрать человека или канал");
  self->_rows.clear();
  // Rows keep the order of candidates, since the answer is an index into it: with three candidates
  // 0 to 2 pick one, -1 is the other row, and 3 gives null.
  for (const ConversationPtr& c : candidates)
    self->_rows.append(
        QVariantMap{{"title", c->title}, {"subtitle", destinationSubtitle(*c)}, {"direct", !c->channel}});
  QCoro::Task<QVariant> asking = self->ask(Kind::Destination);
  const QVariant v = co_await std::move(asking);
  if (!v.isValid()) co_return ConversationPtr();
  const int row = v.toInt();
  // The "other" row answers the shown conversation, which the menu knows.
  if (row == -1) co_return shown;
  if (row < 0 || row >= candidates.size()) co_return ConversationPtr();
  ConversationPtr picked = candidates[row];
  co_return picked;
}

QCoro::Task<std::optional<QDateTime>> MenuDialogs::reminderOn(QPointer<MenuDialogs> self,
                                                              QList<ReminderOption> options) {
  if (!self) co_return std::nullopt;
  self->_title = u("Когда напомнить?");
  self->_rows.clear();
  for (const ReminderOption& o : options) self->_rows.append(QVariantMap{{"text", o.text}});
  QCoro::Task<QVariant> asking = self->ask(Kind::Reminder);
  const QVariant v = co_await std::move(asking);
  if (!v.isValid() || v.toInt() < 0 || v.toInt() >= options.size()) co_return std::nullopt;
  const QDateTime time = options[v.toInt()].time;
  co_return time;
}

QCoro::Task<std::optional<QString>> MenuDialogs::emojiOn(QPointer<MenuDialogs> self, bool reaction) {
  if (!self) co_return std::nullopt;
  self->_title = reaction ? u("Добавить реакцию") : u("Смайлики");
  self->_rows.clear();
  for (const EmojiChoice& e : emojiTable()) self->_rows.append(QVariantMap{{"glyph", e.glyph}});
  QCoro::Task<QVariant> asking = self->ask(Kind::Emoji);
  const QVariant v = co_await std::move(asking);
  if (!v.isValid() || v.toInt() < 0 || v.toInt() >= emojiTable().size()) co_return std::nullopt;
  const QString glyph = emojiTable()[v.toInt()].glyph;
  co_return glyph;
}

// The lambdas hold a QPointer, not this, and are plain functions that call static coroutines with
// copies; a coroutine lambda would lose its captures once the closure is destroyed.
MessageMenu::Dialogs MenuDialogs::hooks(ConversationPtr shown,
                                        std::function<QCoro::Task<ConversationPtr>(bool move)> newChat) {
  MessageMenu::Dialogs d;
  QPointer<MenuDialogs> self(this);
  d.newChat = std::move(newChat);
  d.confirm = [self](QString title, QString action, QString body, bool danger) {
    return confirmOn(self, std::move(title), std::move(action), std::move(body), danger);
  };
  d.destination = [self, shown](bool move, QList<ConversationPtr> candidates) {
    return destinationOn(self, shown, move, std::move(candidates));
  };
  d.reminder = [self](QList<ReminderOption> options) { return reminderOn(self, std::move(options)); };
  d.emoji = [self](bool reaction) { return emojiOn(self, reaction); };

  d.edit = [self](EditMessage* dialog) {
    if (!self) return;
    self->finish(QVariant());
    self->_editor = dialog;
    // Another kind of dialog may be open by the time a save ends, so the kind is checked before
    // closing.
    connect(dialog, &EditMessage::closed, self, [self] {
      if (self && self->_kind == Kind::Edit) self->open(Kind::None);
    });
    self->open(Kind::Edit);
  };

  d.readers = [self](ReadersDialog* dialog) {
    if (!self) return;
    self->finish(QVariant());
    self->_title = u("Прочитали");
    self->_readers = dialog;
    self->open(Kind::Readers);
  };
  return d;
}

}  // namespace pellix::screens
