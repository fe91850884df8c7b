// The composer at the bottom of the thread view: the pending quote, the
// conversation's attachments with their upload state, the send error line,
// and the row with the attach button, the text input and the send button
// (a stop button while an upload runs). It picks files through a dialog
// that QML opens on request and hands back, and runs the send flow: the
// quote and text, through the attachments' submit when there are any.
//
// Send: idle --send--> sending --ok--> idle (input and quote cleared if unchanged)
//                              \--failure--> idle + sendError
// Pick: idle --pickFiles--> picking (dialog open) --chosen/dismissed--> idle
//
// The thread view makes one per view state with its conversation, live
// data, send action, notice and emoji hooks; passes `locked` and the look
// through setFrame on every rebuild; hands the message menu's quote to
// setQuote; jumps its list to the newest entry on `sent`; and disposes it
// with the view. QML shows it with ComposerView { composer; appearance;
// windowWidth; windowHeight; keyboardInset } from "Pellix.Composer".
#pragma once

#include "core/conversation.h"
#include "core/draft_uploads.h"
#include "core/entry.h"
#include "core/property_group.h"
#include "look.h"

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace pellix {
class LiveChats;
}

namespace pellix::screens {

// Decoded local thumbnails only for files up to this size.
inline constexpr qint64 kLocalThumbnailBytes = 16'777'216;

// The composer's view (ComposerView.qml); also links its QML types in.
QUrl composerViewUrl();

// The icon of an attachment by its name's extension: "pdf", "table",
// "document", "image" or "file".
QString attachmentIcon(const QString& name);

// The rows of the attachment list, in the order shown.
class ComposerAttachments : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by the composer")

 public:
  enum Role {
    NameRole = Qt::UserRole + 1,
    IconRole,  // see attachmentIcon
    StatusRole,
    ErrorRole,  // the item has an error
    UploadingRole,
    ProgressRole,   // 0..1 while uploading
    UploadedRole,   // has a link
    CanRetryRole,   // a retry button is shown
    RemovableRole,  // the remove button is shown
    RemoveTipRole,
    ThumbnailRole,  // local file address, or empty for the icon
    DemoRole,
  };

  struct Row {
    OutgoingPtr item;  // null: the pending demo attachment
    QString name;
    QString icon;
    QString status;
    bool error = false;
    bool uploading = false;
    double progress = 0;
    bool uploaded = false;
    bool canRetry = false;
    bool removable = false;
    QString removeTip;
    QUrl thumbnail;
    bool demo = false;
  };

  using QAbstractListModel::QAbstractListModel;

  void set(QList<Row> rows);
  int size() const { return static_cast<int>(_rows.size()); }
  const Row& at(int row) const { return _rows.at(row); }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  QList<Row> _rows;
};

class Composer : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the thread view")
  Q_PROPERTY(QString input READ input NOTIFY inputChanged)
  Q_PROPERTY(QString inputHint READ inputHint CONSTANT)
  Q_PROPERTY(bool hasQuote READ hasQuote NOTIFY quoteChanged)
  Q_PROPERTY(QString quoteAuthor READ quoteAuthor NOTIFY quoteChanged)
  Q_PROPERTY(QString quoteText READ quoteText NOTIFY quoteChanged)
  Q_PROPERTY(QString sendError READ sendError NOTIFY stateChanged)
  Q_PROPERTY(bool sending READ sending NOTIFY stateChanged)
  Q_PROPERTY(bool picking READ picking NOTIFY stateChanged)
  Q_PROPERTY(bool uploading READ uploading NOTIFY stateChanged)
  Q_PROPERTY(bool canSend READ canSend NOTIFY stateChanged)
  Q_PROPERTY(bool locked READ locked NOTIFY stateChanged)
  Q_PROPERTY(int count READ count NOTIFY attachmentsChanged)
  Q_PROPERTY(QString listKey READ listKey NOTIFY attachmentsChanged)
  Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY layoutChanged)
  Q_PROPERTY(int listHeight READ listHeight NOTIFY layoutChanged)
  Q_PROPERTY(int maxLines READ maxLines NOTIFY layoutChanged)
  Q_PROPERTY(QColor buttonColor READ buttonColor NOTIFY lookChanged)
  Q_PROPERTY(QStringList demoNames READ demoNames CONSTANT)
  Q_PROPERTY(pellix::screens::ComposerAttachments* attachments READ attachments CONSTANT)

 public:
  using SendAction = std::function<QCoro::Task<>(QString text)>;

  // Fixed for the life of one thread view.
  struct Setup {
    ConversationPtr conversation;
    LiveChats* live = nullptr;            // none in the demo
    SendAction onSend;                    // the thread view's: one text to the conversation
    std::function<void(QString)> notice;  // a 3-second notice of the thread view
    // The thread view's emoji picker; the glyph replaces the input's selection.
    std::function<void(int selectionStart, int selectionEnd)> onEmoji;
  };
  // Updated on every rebuild of the thread view.
  struct Frame {
    Look look;
    bool locked = false;
  };

  Composer(Setup setup, Frame frame, QObject* parent = nullptr);
  ~Composer() override;

  // The thread view no longer shows this composer; late steps change nothing.
  void dispose();
  bool disposed() const { return _disposed; }
  void setFrame(Frame frame);
  // Re-reads the conversation, its attachments and the live data.
  void refresh();

  // The message menu's quote: its markdown goes before the text on send.
  void setQuote(QString markdown, Entry entry);
  const std::optional<QString>& quote() const { return _quote; }

  const QString& input() const { return _input; }
  QString inputHint() const;
  bool hasQuote() const { return _quote.has_value(); }
  QString quoteAuthor() const { return _quote ? _quoteEntry.author : QString(); }
  QString quoteText() const { return _quote ? _quoteEntry.text : QString(); }
  const QString& sendError() const { return _sendError; }
  // A submit runs, or the live data sends to this conversation.
  bool sending() const;
  bool picking() const { return _picking; }
  bool uploading() const;
  bool canSend() const;
  bool locked() const { return _frame.locked; }
  // Attachments, plus the pending demo attachment.
  int count() const;
  // "uploading,moved": the list starts again at the top when it changes.
  QString listKey() const { return _listKey; }
  QColor buttonColor() const { return _frame.look.buttonColor(); }
  QStringList demoNames() const;
  ComposerAttachments* attachments() const { return _rows; }

  // The window is short (its height less the keyboard is under 400 pixels).
  bool compact() const { return _compact; }
  void setCompact(bool compact);
  // Height of the attachment box: one row when compact or single, else two.
  int listHeight() const { return _compact || count() == 1 ? 62 : 124; }
  // Lines the input grows to.
  int maxLines() const { return _compact ? 2 : 4; }
  // 15 in a wide window, else 16.
  Q_INVOKABLE static int inputFontSize(double windowWidth) { return windowWidth >= 820 ? 15 : 16; }

  // Every edit of the input: stored as the conversation's draft.
  Q_INVOKABLE void setInput(const QString& text);
  Q_INVOKABLE void send();
  // Uploads one failed attachment again (row of the list).
  Q_INVOKABLE void retry(int row);
  // The row's remove button: cancels its running upload, else removes it.
  Q_INVOKABLE void removeRow(int row);
  // The stop button: cancels the running uploads.
  Q_INVOKABLE void stop();
  Q_INVOKABLE void removeQuote();
  // The emoji button, with the input's selection at the press.
  Q_INVOKABLE void emoji(int selectionStart, int selectionEnd);
  // The attach button: asks QML for the file dialog or the demo dialog.
  Q_INVOKABLE void pickFiles();
  // What the file dialog gave; an empty list is a dismissal.
  Q_INVOKABLE void filesChosen(const QList<QUrl>& files);
  Q_INVOKABLE void pickDismissed();
  // The demo dialog's choice, by index of demoNames.
  Q_INVOKABLE void demoChosen(int index);

 Q_SIGNALS:
  void inputChanged();
  void quoteChanged();
  // The send flow: sending, picking, uploading, the error line, whether
  // send is possible, locked.
  void stateChanged();
  // The number of attachments and the list's key.
  void attachmentsChanged();
  // compact and the sizes it gives.
  void layoutChanged();
  void lookChanged();
  // Open the system's multi-file dialog; at most `max` files may be chosen.
  void fileDialogRequested(int max);
  // Open the list of demo attachments.
  void demoDialogRequested();
  // The input should lose the keyboard focus.
  void releaseFocus();
  // A message went out: the thread list should show its newest entry.
  void sent();

 private:
  QCoro::Task<> _send(QString text, OutgoingPtr retry);
  void _notice(const QString& text);
  void _rebuild();
  // Emits the signals of the property groups whose values moved.
  void _publish();

  ConversationPtr _conversation;
  LiveChats* _live;
  SendAction _onSend;
  std::function<void(QString)> _noticeHook;
  std::function<void(int, int)> _onEmoji;
  Frame _frame;

  QString _input;
  std::optional<QString> _quote;  // markdown
  Entry _quoteEntry;
  QString _sendError;
  bool _picking = false;
  bool _compact = false;
  int _pickMax = 0;
  int _sendsRunning = 0;
  bool _disposed = false;
  QString _listKey = QStringLiteral("-1,-1");
  PropertyGroup<bool, QString, QString> _quoteGroup;
  PropertyGroup<QString, bool, bool, bool, bool, bool> _state;
  PropertyGroup<int, QString> _attachments;
  PropertyGroup<bool, int, int> _layout;
  PropertyGroup<QColor> _look;

  ComposerAttachments* _rows;
  QMetaObject::Connection _uploadsHook;
  QMetaObject::Connection _liveHook;
};

}  // namespace pellix::screens
