// The message menu's dialogs as QML shows them: one dialog at a time, its
// kind and texts as properties, and the user's answer handed back through
// answer() or dismiss(). hooks() gives the menu's Dialogs over this object;
// the destination picker hook stays the host's (it opens a route).
//
// idle --ask--> open(kind) --answer/dismiss--> idle
#pragma once

#include "message_menu.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <coroutine>
#include <memory>

namespace pellix::screens {

class MenuDialogs : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the thread view")
  Q_PROPERTY(pellix::screens::MenuDialogs::Kind kind READ kind NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString body READ body NOTIFY changed)
  Q_PROPERTY(QString action READ action NOTIFY changed)
  Q_PROPERTY(bool danger READ danger NOTIFY changed)
  Q_PROPERTY(QString otherText READ otherText NOTIFY changed)
  // confirm: none; destination: {title, subtitle, direct}; reminder: {text};
  // emoji: {glyph}.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(pellix::screens::EditMessage* editor READ editor NOTIFY changed)
  Q_PROPERTY(pellix::screens::ReadersDialog* readers READ readers NOTIFY changed)

 public:
  // The dialog shown (None: no dialog).
  enum class Kind { None, Confirm, Destination, Reminder, Emoji, Edit, Readers };
  Q_ENUM(Kind)

  explicit MenuDialogs(QObject* parent = nullptr);
  ~MenuDialogs() override;

  // The menu's dialogs over this object, for the conversation shown, with
  // the host's destination picker.
  MessageMenu::Dialogs hooks(ConversationPtr shown, std::function<QCoro::Task<ConversationPtr>(bool move)> newChat);

  Kind kind() const { return _kind; }
  const QString& title() const { return _title; }
  const QString& body() const { return _body; }
  const QString& action() const { return _action; }
  bool danger() const { return _danger; }
  const QString& otherText() const { return _other; }
  const QVariantList& rows() const { return _rows; }
  EditMessage* editor() const { return _editor; }
  ReadersDialog* readers() const { return _readers; }

  // The emoji grid on its own (the composer's emoji button).
  QCoro::Task<std::optional<QString>> chooseEmoji(bool reaction) { return emojiOn(this, reaction); }

  // confirm: true; destination: a row index, or -1 for the "other" row;
  // reminder and emoji: a row index.
  Q_INVOKABLE void answer(const QVariant& value);
  // Closed without a choice (also "Отмена", the close button, Escape).
  Q_INVOKABLE void dismiss();

 Q_SIGNALS:
  void changed();

 public:
  struct Pending {
    bool done = false;
    QVariant value;  // invalid: dismissed
    std::coroutine_handle<> waiter;
  };

 private:
  QCoro::Task<QVariant> ask(Kind kind);
  static QCoro::Task<bool> confirmOn(QPointer<MenuDialogs> self, QString title, QString action, QString body,
                                     bool danger);
  static QCoro::Task<ConversationPtr> destinationOn(QPointer<MenuDialogs> self, ConversationPtr shown, bool move,
                                                    QList<ConversationPtr> candidates);
  static QCoro::Task<std::optional<QDateTime>> reminderOn(QPointer<MenuDialogs> self, QList<ReminderOption> options);
  static QCoro::Task<std::optional<QString>> emojiOn(QPointer<MenuDialogs> self, bool reaction);
  void open(Kind kind);
  void finish(QVariant value);

  Kind _kind = Kind::None;
  QString _title, _body, _action, _other;
  bool _danger = false;
  QVariantList _rows;
  QPointer<EditMessage> _editor;
  QPointer<ReadersDialog> _readers;
  std::shared_ptr<Pending> _pending;
};

}  // namespace pellix::screens
