// The popup menu of one message in the thread view, the dispatcher of its
// actions with the dialogs they open (confirmation, destination, reminder
// time, readers, emoji chooser, edit), the reaction chips under a bubble,
// and the 3-second notices that report the outcome.
//
// The thread view makes one per view state with its conversation, the live
// data's message actions (none in the demo) and its hooks; every dialog is
// a hook that answers asynchronously, so a test answers them by hand and
// QML answers them through MenuDialogs (message_dialogs.h). After every
// wait `perform` checks that the view is still shown (not disposed) before
// it touches anything or opens the next dialog.
#pragma once

#include "core/conversation.h"
#include "core/entry.h"
#include "core/fault.h"
#include "core/message_content.h"
#include "core/property_group.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <qcoro/qcorotask.h>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace pellix {
class LiveChats;
class MessageActions;
}  // namespace pellix

namespace pellix::screens {

// The menu's views: "Pellix/Menu/qml/MessageMenuPopup.qml"; calling it
// also links the module's QML types in.
QUrl menuViewUrl();

// The notice that ends a failed message action: one text for `rejected`,
// one for `rate`, one for anything else.
QString actionFailureText(Fault fault);
// The edit dialog's error after a failed save.
QString editFailureText(Fault fault);

// One line of the menu, in the order shown.
struct MenuItem {
  enum class Kind { quick, action, divider };
  Kind kind = Kind::action;
  QString value;  // action name ("menu-" + value is the key)
  QString text;
  QString icon;  // icon name, see MenuItem.qml
  bool danger = false;

  bool operator==(const MenuItem&) const = default;
};

// The menu for a message. `live`: live data exists; `channel`: the shown
// conversation is a channel topic; `folded`: the message is folded.
QList<MenuItem> menuItems(const Entry& entry, bool live, bool channel, bool folded);

// A cell of the quick-reaction row.
struct QuickCell {
  QString glyph;
  bool selected = false;  // the own user already gave it
};
QList<QuickCell> quickCells(const Entry& entry, qint64 ownUserId);

// A chip under a bubble: one per reaction group, in the message's order.
struct ReactionChip {
  QString key;   // "react-" + message id + "-" + emoji code
  QString text;  // glyph, two blanks, number of users
  QString glyph;
  bool mine = false;
  Reaction group;
};
QList<ReactionChip> reactionChips(const Entry& entry, qint64 ownUserId);

// The reminder dialog's four options, from the time the action started.
struct ReminderOption {
  QString text;
  QDateTime time;
};
QList<ReminderOption> reminderOptions(const QDateTime& now);

// The composer's emoji button: the glyph replaces the remembered selection
// when it is valid for `text` (both ends at least 0, the end within the
// text), else goes to the end; the caret goes right after it.
struct InsertedEmoji {
  QString text;
  int caret = 0;
};
InsertedEmoji insertEmoji(const QString& text, int selectionStart, int selectionEnd, const QString& glyph);

// The line under a destination candidate's title.
QString destinationSubtitle(const Conversation& conversation);
// The confirmation body of a forward or move to `target`.
QString destinationPreview(const Conversation& target, const Entry& entry);

// The readers dialog's body, following the readers request.
class ReadersDialog : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the message menu")
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(QString body READ body NOTIFY changed)

 public:
  using QObject::QObject;
  bool loading() const { return _loading; }
  // Empty while loading.
  const QString& body() const { return _body; }
  // Called when the request ends: names, or the failure.
  void finish(std::optional<QStringList> names);

 Q_SIGNALS:
  void changed();

 private:
  bool _loading = true;
  QString _body;
};

// The edit dialog's state: the text, the saving flag and the error.
class EditMessage : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the message menu")
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(QString markdown READ markdown CONSTANT)
  Q_PROPERTY(bool saving READ saving NOTIFY stateChanged)
  Q_PROPERTY(QString error READ error NOTIFY stateChanged)
  Q_PROPERTY(bool canSave READ canSave NOTIFY stateChanged)
  Q_PROPERTY(bool canCancel READ canCancel NOTIFY stateChanged)

 public:
  using Save = std::function<QCoro::Task<>(QString text)>;

  EditMessage(QString markdown, Save save, QObject* parent = nullptr);

  const QString& text() const { return _text; }
  void setText(const QString& text);
  const QString& markdown() const { return _markdown; }
  bool saving() const { return _saving; }
  const QString& error() const { return _error; }
  // Not saving, the trimmed text not empty and changed from the markdown.
  bool canSave() const;
  bool canCancel() const { return !_saving; }

  Q_INVOKABLE void save();
  // The dialog went away; a save that ends later closes nothing.
  Q_INVOKABLE void dismiss();

 Q_SIGNALS:
  void textChanged();
  // Saving, the error and which buttons work.
  void stateChanged();
  // The save succeeded while the dialog was shown.
  void closed();

 private:
  QCoro::Task<> doSave(QString text);
  // Emits stateChanged when saving, the error or the buttons moved.
  void _publish();

  QString _markdown;
  Save _save;
  QString _text;
  bool _saving = false;
  bool _shown = true;
  QString _error;
  PropertyGroup<bool, QString, bool, bool> _state;
};

class MessageMenu : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the thread view")
  // With live data: the live-only entries and the reaction chips.
  Q_PROPERTY(bool live READ live CONSTANT)

 public:
  // The dialogs; each answers when the user chose or dismissed.
  struct Dialogs {
    // true for the action button, false for "Отмена" or dismissing.
    std::function<QCoro::Task<bool>(QString title, QString action, QString body, bool danger)> confirm;
    // A candidate, the shown conversation for the "other" row, or null.
    std::function<QCoro::Task<ConversationPtr>(bool move, QList<ConversationPtr> candidates)> destination;
    // The destination picker for the "other" row; null when it was closed.
    std::function<QCoro::Task<ConversationPtr>(bool move)> newChat;
    // One of the options' times, or none.
    std::function<QCoro::Task<std::optional<QDateTime>>(QList<ReminderOption> options)> reminder;
    // A glyph of the emoji table, or none.
    std::function<QCoro::Task<std::optional<QString>>(bool reaction)> emoji;
    // Shows the edit dialog (owned by the menu) until it closes.
    std::function<void(EditMessage* dialog)> edit;
    // Shows the readers dialog (owned by the menu).
    std::function<void(ReadersDialog* dialog)> readers;
  };

  // Fixed for the life of one thread view.
  struct Setup {
    ConversationPtr conversation;       // the conversation shown
    MessageActions* actions = nullptr;  // none in the demo
    LiveChats* live = nullptr;          // none in the demo
    qint64 ownUserId = 0;
    std::function<void(QString)> notice;                      // a 3-second notice that replaces the current one
    std::function<void(QString)> copy;                        // puts a text on the clipboard
    std::function<void(QString quote, Entry entry)> onQuote;  // close search, set the pending quote, focus input
    std::function<void(Entry)> onDemoStar;
    std::function<void(qint64 id)> setUnreadMarker;
    std::function<void()> restoreUnreadMarker;                 // and reschedule reading
    std::function<QDateTime()> now;                            // local time; the system clock when empty
    std::function<std::optional<Entry>(qint64 id)> entryById;  // QML's entry points name messages by id
    Dialogs dialogs;
  };

  explicit MessageMenu(Setup setup, QObject* parent = nullptr);
  ~MessageMenu() override;

  // The thread view no longer shows this menu; running actions stop at
  // their next step.
  void dispose();
  bool shown() const { return !_disposed; }

  bool live() const { return _s.actions != nullptr; }
  QList<MenuItem> items(const Entry& entry) const;
  QList<QuickCell> quick(const Entry& entry) const { return quickCells(entry, _s.ownUserId); }
  QList<ReactionChip> chips(const Entry& entry) const { return reactionChips(entry, _s.ownUserId); }
  // Candidates of the destination dialog: the chat book's conversations in
  // order, without the one shown; for a move only channel conversations.
  QList<ConversationPtr> candidates(bool move) const;

  bool folded(qint64 id) const { return _folded.contains(id); }
  // A changing action of the message is running.
  bool busy(qint64 id) const;

  // Runs an action name or a glyph; `group` is the tapped chip's group.
  QCoro::Task<> perform(Entry entry, QString action, std::optional<Reaction> group = std::nullopt);

  // For QML, by message id (see entryById). The menu's lines as maps with
  // kind ("quick", "action", "divider"), value, text, icon, danger; a
  // quick line carries cells (glyph, selected).
  Q_INVOKABLE QVariantList menuFor(qint64 id) const;
  // The chips as maps with key, text, mine.
  Q_INVOKABLE QVariantList chipsFor(qint64 id) const;
  QVariantList chipsOf(const Entry& entry) const;
  // The menu closed with a value (an action name or a glyph).
  Q_INVOKABLE void choose(qint64 id, const QString& value);
  // A chip (by its index in chipsFor) was tapped.
  Q_INVOKABLE void tapChip(qint64 id, int index);
  Q_INVOKABLE bool isFolded(qint64 id) const { return folded(id); }

 Q_SIGNALS:
  void foldedChanged(qint64 id);

 private:
  QCoro::Task<> run(Entry entry, QString action, std::optional<Reaction> group);
  QCoro::Task<> forwardOrMove(Entry entry, bool move);
  QCoro::Task<> edit(Entry entry);
  QCoro::Task<> readers(qint64 id, ReadersDialog* dialog);
  void notice(const QString& text);
  QDateTime now() const;

  Setup _s;
  QSet<qint64> _folded;
  bool _disposed = false;
};

}  // namespace pellix::screens
