/*
 * Keeps the state behind a chat's message box: typed text, quote, attachments, file picking and
 * sending. The draft, uploads and demo attachment belong to the conversation, so they outlast this
 * object, while the quote, send error and picking flag are its own. Changes to uploads or live
 * data lead to refresh, where _rebuild derives the attachment rows and _publish signals the
 * property groups that moved. Sending runs in the coroutine _send, which may resume after the
 * composer is gone. Picking is a round trip: pickFiles asks the view for a dialog, and filesChosen
 * or pickDismissed ends it.
 */
#include "composer.h"

#include "core/fault.h"
#include "core/live_chats.h"
#include "friendly_fault.h"

#include <algorithm>
#include <cmath>

namespace pellix::screens {

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

QString extensionOf(const QString& name) {
  // Only the part after the last dot counts: "a.tar.GZ" gives "gz", and a name without a dot gives
  // an empty extension.
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

bool isImageExtension(const QString& ext) {
  static const QStringList kImages{u("jpg"), u("jpeg"), u("png"), u("webp"), u("gif")};
  return kImages.contains(ext);
}

double progressOf(const Outgoing& item) {
  // An empty file would divide by zero. The clamp below caps the rest: 150 sent of 100 gives 1,
  // not 1.5.
  if (item.file.size <= 0) return 0;
  return std::clamp(double(item.sent) / double(item.file.size), 0.0, 1.0);
}

// The draft is emptied only when it still holds what was sent.
QCoro::Task<> sendComposed(Composer::SendAction onSend, ConversationPtr conversation, QString typed, QString composed) {
  // The parameters are held by value in the coroutine's frame, so the callback that started it may
  // be gone by the time it resumes. If onSend throws, the draft is left alone.
  QCoro::Task<> task = onSend(std::move(composed));
  co_await std::move(task);
  if (conversation->draft == typed) conversation->draft.clear();
}

}  // namespace

QUrl composerViewUrl() { return QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Composer/qml/ComposerView.qml")); }

QString attachmentIcon(const QString& name) {
  const QString ext = extensionOf(name);
  if (ext == u("pdf")) return u("pdf");
  if (ext == u("xls") || ext == u("xlsx") || ext == u("csv")) return u("table");
  if (ext == u("doc") || ext == u("docx")) return u("document");
  if (isImageExtension(ext)) return u("image");
  return u("file");
}

// --- ComposerAttachments ---------------------------------------------------

void ComposerAttachments::set(QList<Row> rows) {
  // The same items in the same order keep the model and send only dataChanged, so the view's
  // delegates survive progress updates. A different count, item or order resets it. Two demo rows
  // count as the same even when the file differs; dataChanged then carries the new name.
  bool sameItems = rows.size() == _rows.size();
  for (qsizetype i = 0; sameItems && i < rows.size(); ++i)
    sameItems = rows[i].item == _rows[i].item && rows[i].demo == _rows[i].demo;
  if (!sameItems) {
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
    return;
  }
  _rows = std::move(rows);
  // An empty list has no first or last index to report, hence the check. Naming no roles means
  // that all of them may have changed.
  if (!_rows.isEmpty()) Q_EMIT dataChanged(index(0), index(int(_rows.size()) - 1));
}

int ComposerAttachments::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant ComposerAttachments::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= _rows.size()) return {};
  const Row& r = _rows.at(index.row());
  switch (role) {
    case NameRole:
      return r.name;
    case IconRole:
      return r.icon;
    case StatusRole:
      return r.status;
    case ErrorRole:
      return r.error;
    case UploadingRole:
      return r.uploading;
    case ProgressRole:
      return r.progress;
    case UploadedRole:
      return r.uploaded;
    case CanRetryRole:
      return r.canRetry;
    case RemovableRole:
      return r.removable;
    case RemoveTipRole:
      return r.removeTip;
    case ThumbnailRole:
      return r.thumbnail;
    case DemoRole:
      return r.demo;
    default:
      return {};
  }
}

QHash<int, QByteArray> ComposerAttachments::roleNames() const {
  return {{NameRole, "name"},           {IconRole, "icon"},           {StatusRole, "status"},
          {ErrorRole, "failed"},        {UploadingRole, "uploading"}, {ProgressRole, "progress"},
          {UploadedRole, "uploaded"},   {CanRetryRole, "canRetry"},   {RemovableRole, "removable"},
          {RemoveTipRole, "removeTip"}, {ThumbnailRole, "thumbnail"}, {DemoRole, "demo"}};
}

// --- Composer --------------------------------------------------------------

Composer::Composer(Setup setup, Frame frame, QObject* parent)
    : QObject(parent),
      _conversation(std::move(setup.conversation)),
      _live(setup.live),
      _onSend(std::move(setup.onSend)),
      _noticeHook(std::move(setup.notice)),
      _onEmoji(std::move(setup.onEmoji)),
      _frame(std::move(frame)),
      _input(_conversation->draft),
      _rows(new ComposerAttachments(this)) {
  composerViewUrl();
  _uploadsHook = connect(&_conversation->uploads(), &DraftUploads::changed, this, &Composer::refresh);
  if (_live) _liveHook = connect(_live, &LiveChats::changed, this, &Composer::refresh);
  _rebuild();
  _publish();
}

Composer::~Composer() { dispose(); }

void Composer::dispose() {
  if (_disposed) return;
  // Set before disconnecting, and checked by refresh and the user actions, which then do nothing.
  // A _send still waiting lowers its counter when it resumes and stops there. The destructor calls
  // this again, so a second call must be harmless.
  _disposed = true;
  disconnect(_uploadsHook);
  disconnect(_liveHook);
}

void Composer::setFrame(Frame frame) {
  _frame = std::move(frame);
  refresh();
}

void Composer::refresh() {
  if (_disposed) return;
  _rebuild();
  _publish();
}

void Composer::_publish() {
  if (_quoteGroup.update(hasQuote(), quoteAuthor(), quoteText())) Q_EMIT quoteChanged();
  if (_state.update(sendError(), sending(), picking(), uploading(), canSend(), locked())) Q_EMIT stateChanged();
  // The count alone would miss a change of order, such as an upload moving on from one file to the
  // next, so the list key is compared with it.
  if (_attachments.update(count(), listKey())) Q_EMIT attachmentsChanged();
  if (_layout.update(compact(), listHeight(), maxLines())) Q_EMIT layoutChanged();
  if (_look.update(buttonColor())) Q_EMIT lookChanged();
}

void Composer::setCompact(bool compact) {
  if (_compact == compact) return;
  _compact = compact;
  _publish();
}

void Composer::setQuote(QString markdown, Entry entry) {
  if (_disposed) return;
  _quote = std::move(markdown);
  _quoteEntry = std::move(entry);
  _publish();
}

QString Composer::inputHint() const {
  if (_conversation->channel) return u("В тему «") + _conversation->title + u("»");
  return u("Сообщение");
}

bool Composer::sending() const {
  // The counter covers sends started by this composer; busy uploads may stem from an earlier
  // composer on the same conversation. The live set below adds sends known by destination key, and
  // is skipped without a live connection or a destination.
  if (_sendsRunning > 0 || _conversation->uploads().busy()) return true;
  return _live && _conversation->destination && _live->sending().contains(_conversation->destination->key());
}

bool Composer::uploading() const {
  const auto& items = _conversation->uploads().items();
  return std::any_of(items.begin(), items.end(), [](const OutgoingPtr& i) { return bool(i->transfer); });
}

int Composer::count() const { return _conversation->uploads().count() + (_conversation->attachment ? 1 : 0); }

bool Composer::canSend() const {
  // One failed upload blocks sending until it is retried or removed. Past this check, blank text
  // is enough if something is attached: two spaces with one file pass, two spaces alone do not.
  if (_frame.locked || _picking || sending() || _conversation->uploads().hasErrors()) return false;
  return count() > 0 || !_input.trimmed().isEmpty();
}

QStringList Composer::demoNames() const { return {attachmentName(Attachment::pdf), attachmentName(Attachment::docx)}; }

void Composer::_rebuild() {
  QList<ComposerAttachments::Row> rows;
  const bool busySending = sending();
  // Positions in the upload list, -1 for none: the file in transfer, and the row to bring to the
  // front.
  int uploadingAt = -1;
  int movedAt = -1;
  if (const auto& demo = _conversation->attachment) {
    ComposerAttachments::Row r;
    r.demo = true;
    r.name = attachmentName(*demo);
    r.icon = attachmentIcon(r.name);
    r.status = u("Вложение · Демо");
    r.removable = !busySending;
    r.removeTip = u("Убрать вложение");
    rows.append(r);
  } else {
    const auto& items = _conversation->uploads().items();
    for (int i = 0; i < items.size(); ++i) {
      const Outgoing& item = *items[i];
      ComposerAttachments::Row r;
      r.item = items[i];
      r.name = item.file.name;
      r.icon = attachmentIcon(r.name);
      r.error = item.error.has_value();
      r.uploading = bool(item.transfer);
      r.progress = r.uploading ? progressOf(item) : 0;
      // An item can hold both a link and an error; the error then decides the status as well as
      // this flag.
      r.uploaded = item.link.has_value() && !r.error;
      if (r.error) {
        r.status = *item.error;
      } else if (r.uploading) {
        // Rounding down keeps 100% from showing early: 0.997 reads as 99%. At 1 all bytes are out
        // but the transfer is still open, so the text changes to waiting for the server.
        r.status = r.progress < 1 ? u("Загрузка · ") + QString::number(int(std::floor(100 * r.progress))) + u("%")
                                  : u("Ожидаем ответ Zulip");
      } else if (item.link) {
        r.status = u("Загружено · ") + fileSize(item.file.size);
      } else {
        r.status = u("Вложение · ") + fileSize(item.file.size);
      }
      r.canRetry = item.canRetry();
      // During a send only the row in transfer stays removable, because removing it means
      // cancelling.
      r.removable = !busySending || r.uploading;
      r.removeTip = r.uploading ? u("Отменить загрузку") : u("Убрать вложение");
      // Larger images, and those without a local path, show their icon alone, which keeps the view
      // from decoding big files.
      if (r.icon == u("image") && !item.file.path.isEmpty() && item.file.size <= kLocalThumbnailBytes)
        r.thumbnail = QUrl::fromLocalFile(item.file.path);
      if (r.uploading && uploadingAt < 0) uploadingAt = i;
      if (r.error && movedAt < 0) movedAt = i;
      rows.append(r);
    }
    // The running upload takes the front place ahead of a failed one. With A done, B failed and C
    // uploading, movedAt goes from 1 to 2 and the rows become C, A, B; the key is then "2,2". A
    // row already at 0 needs no move.
    if (uploadingAt >= 0) movedAt = uploadingAt;
    if (movedAt > 0) rows.move(movedAt, 0);
  }
  _listKey = QString::number(uploadingAt) + u(",") + QString::number(movedAt);
  _rows->set(std::move(rows));
}

void Composer::_notice(const QString& text) {
  if (_noticeHook) _noticeHook(text);
}

void Composer::setInput(const QString& text) {
  // Stops the echo when the view writes back the text it has just been given.
  if (_disposed || text == _input) return;
  _input = text;
  // The draft follows each edit, so a composer built later for this conversation starts with the
  // same text.
  _conversation->draft = text;
  Q_EMIT inputChanged();
  _publish();
}

void Composer::removeQuote() {
  if (_disposed || sending() || !_quote) return;
  _quote.reset();
  _quoteEntry = Entry{};
  _publish();
}

void Composer::emoji(int selectionStart, int selectionEnd) {
  if (_disposed || sending()) return;
  if (_onEmoji) _onEmoji(selectionStart, selectionEnd);
}

void Composer::send() {
  if (_disposed || _frame.locked || _picking || sending()) return;
  // A copy, since _input may change while the send is waiting; _send later compares the two to see
  // whether the user typed on.
  const QString text = _input;
  if (text.trimmed().isEmpty() && count() == 0) return;
  _sendError.clear();
  _send(text, nullptr);
}

void Composer::retry(int row) {
  if (_disposed || _frame.locked || _picking || sending() || !_live) return;
  if (row < 0 || row >= _rows->size()) return;
  // Row numbers follow the displayed order, which _rebuild may have changed, so the item comes
  // from the model and not from the upload list. The pointer is copied because _send refreshes the
  // rows. Demo rows have no item and stop at the next check.
  const OutgoingPtr item = _rows->at(row).item;
  if (!item || !item->canRetry()) return;
  _sendError.clear();
  _send(_input, item);
}

void Composer::removeRow(int row) {
  if (_disposed || row < 0 || row >= _rows->size()) return;
  const ComposerAttachments::Row& r = _rows->at(row);
  // Cancelling is allowed in the middle of a send, so this comes before the sending() check that
  // holds back other removals. The row itself stays in the list until the uploads change.
  if (r.uploading) {
    _conversation->uploads().cancel();
    return;
  }
  if (sending()) return;
  if (r.demo) {
    _conversation->attachment.reset();
  } else {
    _conversation->uploads().remove(r.item);
  }
  _sendError.clear();
  refresh();
}

void Composer::stop() {
  if (_disposed || !uploading()) return;
  _conversation->uploads().cancel();
}

QCoro::Task<> Composer::_send(QString text, OutgoingPtr retry) {
  // The composer can be deleted during a wait. What is needed afterwards is therefore copied into
  // locals, and members are touched again only once `self` has been checked.
  QPointer<Composer> self(this);
  const auto alive = [&self] { return self && !self->_disposed; };
  ConversationPtr conversation = _conversation;
  SendAction onSend = _onSend;
  LiveChats* live = _live;
  // The quote goes in front of the typed text in the message only. Draft and input are compared
  // with the bare text, since neither contains the quote.
  const QString message = _quote.value_or(QString()) + text;
  // Emptied before the wait: a view rebuilt meanwhile reads the draft, and
  // must not show (and let the user send again) what is on its way.
  const bool draftTaken = conversation->draft == text;
  if (draftTaken) conversation->draft.clear();
  // QCoro tasks start running at once, so this is raised before send() returns and a second press
  // finds sending() true.
  ++_sendsRunning;
  refresh();
  std::optional<QString> error;
  bool sent = true;
  try {
    if (live && conversation->uploads().count() > 0) {
      Q_EMIT releaseFocus();
      // Tasks made in statements of their own: g++ 12 destroys temporaries
      // of a co_await expression twice when it completes at once.
      DraftUploads::Send action = [onSend, conversation, text](QString composed) {
        return sendComposed(onSend, conversation, text, std::move(composed));
      };
      QCoro::Task<bool> submit =
          conversation->uploads().submit(live->session(), message, std::move(action), live->maxMessageLength(), retry);
      // False means that submit ended without an exception but the message did not go out; no
      // error is shown then, and the text is kept.
      sent = co_await std::move(submit);
    } else {
      QCoro::Task<> plain = onSend(message);
      co_await std::move(plain);
    }
  } catch (const MessageTooLong&) {
    error = u("Сообщение вместе со ссылками слишком длинное. Сократите текст.");
  } catch (Fault fault) {
    // Only these two faults are definite refusals and get their own text. After any other the
    // message may have arrived, so the user is told to look at the chat before repeating.
    error = fault == Fault::rejected || fault == Fault::rate
                ? friendlyFault(fault)
                : u("Отправка не подтверждена. Проверьте чат перед повтором.");
  } catch (...) {
    error = u("Отправка не подтверждена. Проверьте чат перед повтором.");
  }
  if (!error && sent && conversation->draft == text) conversation->draft.clear();
  // Nothing went out: the text comes back unless something was typed since.
  if ((error || !sent) && draftTaken && conversation->draft.isEmpty()) conversation->draft = text;
  // The draft belongs to the conversation, so it is settled above even when the composer no longer
  // exists. From here on members are used.
  if (!self) co_return;
  --_sendsRunning;
  // A composer that is disposed but not yet deleted still gets its counter back, but no further
  // changes or signals.
  if (!alive()) co_return;
  if (error) {
    // Input and quote stay in place, so the same message can be sent again.
    _sendError = *error;
  } else if (sent) {
    // Text typed meanwhile survives, with its quote.
    if (_input == text) {
      _input.clear();
      _quote.reset();
      _quoteEntry = Entry{};
      Q_EMIT inputChanged();
    }
    Q_EMIT this->sent();
  }
  refresh();
}

void Composer::pickFiles() {
  if (_disposed || sending() || _picking) return;
  Q_EMIT releaseFocus();
  if (!_live) {
    Q_EMIT demoDialogRequested();
    return;
  }
  // Only real uploads count towards the limit here.
  const int n = _conversation->uploads().count();
  if (n >= kMaxAttachments) {
    _notice(u("Можно прикрепить до 10 файлов"));
    return;
  }
  // Zero stands for uploads being switched off in the organisation, so no dialog is opened.
  if (_live->maxUploadBytes() == 0) {
    _notice(u("Загрузка файлов отключена в организации"));
    return;
  }
  // Blocks sending and a second pick while the dialog is open. It is cleared only through
  // pickDismissed, so the view must report a cancelled dialog too.
  _picking = true;
  // The room left: with 3 files attached, the dialog may return at most kMaxAttachments - 3.
  _pickMax = kMaxAttachments - n;
  _sendError.clear();
  refresh();
  Q_EMIT fileDialogRequested(_pickMax);
}

void Composer::filesChosen(const QList<QUrl>& files) {
  if (_disposed || !_picking) return;
  if (files.isEmpty()) {
    pickDismissed();
    return;
  }
  QStringList paths;
  for (const QUrl& file : files) paths.append(file.isLocalFile() ? file.toLocalFile() : QString());
  try {
    // A path that is not local reads as unreadable.
    const QList<OutgoingPtr> picked = describeOutgoing(paths, _pickMax);
    // Reached only when describeOutgoing accepts the whole selection; if it throws, nothing from
    // this pick is attached.
    _conversation->uploads().add(picked, _live ? _live->maxUploadBytes() : 0);
  } catch (const PickError& e) {
    // The "count" code gets a text naming how many files still fit; other codes share the general
    // one.
    _notice(e.code() == u("count") ? u("Можно выбрать ещё файлов — ") + QString::number(_pickMax)
                                   : u("Не удалось открыть выбранные файлы"));
  } catch (...) {
    _notice(u("Не удалось открыть выбранные файлы"));
  }
  // Runs after success and failure alike, so picking ends and the rows are rebuilt either way.
  pickDismissed();
}

void Composer::pickDismissed() {
  if (_disposed || !_picking) return;
  _picking = false;
  refresh();
}

void Composer::demoChosen(int index) {
  // Demo files exist only without a live connection. The index follows demoNames: 0 is the PDF, 1
  // the DOCX. There is one slot, so a new choice replaces the old.
  if (_disposed || _live || index < 0 || index > 1) return;
  _conversation->attachment = index == 0 ? Attachment::pdf : Attachment::docx;
  refresh();
}

}  // namespace pellix::screens
