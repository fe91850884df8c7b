/*
 * Turns picked files into attachments, uploads them one after another through the session and then
 * sends the text followed by their links. describeOutgoing builds the items, add screens them, and
 * submit drives runSubmit, which awaits uploadOne for items still without a link. uploadLink makes
 * the link from the server's answer, and uploadFailureText the error text when an upload throws.
 * _busy locks the list while a submit runs, _sending marks the stage in which cancel does nothing,
 * and _closed silences changed. The object may be destroyed during a co_await, so the submit
 * coroutines test a QPointer before touching members again.
 */
#include "core/draft_uploads.h"

#include "core/fault.h"
#include "core/session.h"
#include "core/upload.h"

#include <QFileInfo>
#include <QPointer>
#include <qcoro/qcorosignal.h>

#include <cmath>

namespace pellix {
namespace {

// Bidirectional embedding, override and isolate controls: left in a name, they could make parts of
// it display in another order.
bool isDirectionMark(uint c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// Percent-encodes a link path: letters, combining marks, digits and
// _ . - / ! ~ * ' stay; everything else (brackets included) is encoded.
QString linkPath(const QString& path) {
  static const char hex[] = "0123456789ABCDEF";
  QString out;
  out.reserve(path.size());
  for (char32_t c : path.toUcs4()) {
    const bool keep = QChar::isLetter(c) || QChar::isMark(c) || QChar::isDigit(c) || c == U'_' || c == U'.' ||
                      c == U'-' || c == U'/' || c == U'!' || c == U'~' || c == U'*' || c == U'\'';
    if (keep) {
      out += QString::fromUcs4(&c, 1);
      continue;
    }
    for (char byte : QString::fromUcs4(&c, 1).toUtf8()) {
      // char may be signed, so a UTF-8 byte above 127 could give a negative index into hex. For
      // '(' the byte is 0x28: b >> 4 is 2 and b & 15 is 8, giving %28.
      const auto b = static_cast<unsigned char>(byte);
      out += u'%';
      out += QLatin1Char(hex[b >> 4]);
      out += QLatin1Char(hex[b & 15]);
    }
  }
  return out;
}

// A surrogate pair counts once, and so does a lone surrogate: a letter followed by an emoji stored
// as a pair has size 3 but gives 2.
qsizetype codePoints(const QString& text) {
  qsizetype count = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    ++count;
  }
  return count;
}

// The text with its trailing white space removed.
QString withoutTrailingSpace(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && text[end - 1].isSpace()) --end;
  return text.left(end);
}

}  // namespace

QList<OutgoingPtr> describeOutgoing(const QStringList& paths, int max) {
  if (paths.size() > max) throw PickError(QStringLiteral("count"));
  QList<OutgoingPtr> files;
  for (const QString& path : paths) {
    auto item = std::make_shared<Outgoing>();
    const QFileInfo info(path);
    item->file.name = uploadName(info.fileName());
    if (info.isFile() && info.isReadable()) {
      item->file.path = path;
      item->file.size = info.size();
    } else {
      // The path stays empty, so canRetry is false; add still takes the item as it is, keeping
      // this error.
      item->error = QStringLiteral("Не удалось прочитать файл");
    }
    files.append(item);
  }
  return files;
}

// Square brackets become round ones because they would clash with the [name](path) link syntax:
// a[1]/b turns into a(1)_b. Trimming can leave an empty name, which add and uploadLink both
// refuse.
QString uploadName(const QString& name) {
  QString out;
  out.reserve(name.size());
  for (char32_t c : name.toUcs4()) {
    if (c < 32 || c == 127 || c == U'"' || c == U'\\' || c == U'/' || isDirectionMark(c)) {
      out += u'_';
    } else if (c == U'[') {
      out += u'(';
    } else if (c == U']') {
      out += u')';
    } else {
      out += QString::fromUcs4(&c, 1);
    }
  }
  return out.trimmed();
}

QString fileSize(qint64 bytes) {
  if (bytes >= 1'048'576)
    return QString::number(static_cast<double>(bytes) / 1'048'576.0, 'f', 1) + QStringLiteral(" МиБ");
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" Б");
  // Rounds up: 1025 bytes give (1025 + 1023) / 1024 = 2, and 1,048,575 bytes still show as 1024
  // КиБ.
  return QString::number((bytes + 1023) / 1024) + QStringLiteral(" КиБ");
}

QString uploadLink(const QUrl& origin, const nlohmann::json& answer, const QString& name) {
  const auto url = answer.find("url");
  const auto uri = answer.find("uri");
  // url wins whenever it is present; if it is not a string, the answer is invalid even when uri
  // would do.
  const auto link = url != answer.end() ? url : uri;
  if (link == answer.end() || !link->is_string()) throw FileIssue::invalid;

  const auto upload = Upload::parse(origin, QString::fromStdString(link->get<std::string>()));
  if (!upload) throw FileIssue::external;

  // Segments are decoded before linkPath encodes them again, or an existing %20 would become
  // %2520. a%20(b) comes out as a%20%28b%29, whose brackets cannot end the link early.
  QStringList segments;
  const QString encoded = upload->uri.path(QUrl::FullyEncoded);
  for (QStringView segment : QStringView(encoded).split(u'/', Qt::SkipEmptyParts))
    segments.append(QUrl::fromPercentEncoding(segment.toUtf8()));
  const QString path = linkPath(u'/' + segments.join(u'/'));

  QString given = name;
  const auto filename = answer.find("filename");
  if (filename != answer.end() && filename->is_string() && !filename->get_ref<const std::string&>().empty())
    given = QString::fromStdString(filename->get<std::string>());
  const QString safe = uploadName(given);
  if (safe.isEmpty() || safe.toUtf8().size() > 512) throw FileIssue::invalid;
  return u'[' + safe + QStringLiteral("](") + path + u')';
}

// Rethrows to recover the type, so failure must not be null. Kinds without a text of their own
// leave the switch and share the last line.
QString uploadFailureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (FileIssue issue) {
    switch (issue) {
      case FileIssue::cancelled:
        return QStringLiteral("Загрузка отменена");
      case FileIssue::large:
        return QStringLiteral("Сервер отклонил размер файла");
      case FileIssue::invalid:
        return QStringLiteral("Проверьте файл и выберите его заново");
      case FileIssue::external:
        return QStringLiteral("Сервер вернул неподходящую ссылку");
      default:
        break;
    }
  } catch (Fault fault) {
    switch (fault) {
      case Fault::rate:
        return QStringLiteral("Слишком много запросов. Повторите позже");
      case Fault::rejected:
        return QStringLiteral("Сервер отклонил файл. Проверьте права и квоту");
      case Fault::login:
      case Fault::stale:
        return QStringLiteral("Войдите в Zulip заново");
      default:
        break;
    }
  } catch (...) {
  }
  return QStringLiteral("Загрузка не удалась. Проверьте соединение");
}

DraftUploads::DraftUploads(QObject* parent) : QObject(parent) {}

bool DraftUploads::hasErrors() const {
  return std::any_of(_items.cbegin(), _items.cend(), [](const OutgoingPtr& i) { return i->error.has_value(); });
}

void DraftUploads::notify() {
  if (!_closed) emit changed();
}

void DraftUploads::add(const QList<OutgoingPtr>& files, qint64 limit) {
  // A batch goes in whole or not at all: with 8 items held, 3 more would make 11, over the limit
  // of 10, and none is added.
  if (_closed || _busy || _items.size() + files.size() > kMaxAttachments) return;
  for (const OutgoingPtr& file : files) {
    const qint64 size = file->file.size;
    const QString& name = file->file.name;
    const bool fits = size >= 1 && size <= limit && !name.isEmpty() && name.toUtf8().size() <= 255;
    if (file->error || fits) {
      _items.append(file);
      continue;
    }
    // A new item with an empty path stands in for the picked one, so it cannot be retried; its
    // error blocks a full submit until it is removed.
    auto refused = std::make_shared<Outgoing>();
    refused->file = PickedFile{name, QString(), size};
    if (size > limit) {
      refused->error = QStringLiteral("Лимит файла — ") + fileSize(limit);
    } else if (size != 0) {
      refused->error = QStringLiteral("Проверьте имя файла");
    } else {
      refused->error = QStringLiteral("Пустой файл");
    }
    _items.append(refused);
  }
  notify();
}

void DraftUploads::remove(const OutgoingPtr& item) {
  if (_closed || _busy) return;
  if (_items.removeOne(item)) notify();
}

void DraftUploads::cancel() {
  if (!_busy || _sending) return;
  // Set before the transfers are stopped, so runSubmit starts no further item and uploadOne
  // discards an answer that still arrives.
  _cancelled = true;
  notify();
  for (const OutgoingPtr& item : std::as_const(_items)) {
    if (item->transfer) item->transfer->cancel();
  }
}

QCoro::Task<> DraftUploads::close() {
  if (!_closed) {
    _closed = true;
    // cancel() walks the items, so they go only after it.
    cancel();
    _items.clear();
  }
  // Relies on submit emitting finished even on a closed list; notify would stay silent and leave
  // this waiting.
  if (_busy) co_await qCoro(this, &DraftUploads::finished);
}

// session is held by reference across the awaits, so the caller must keep it alive until the task
// ends.
QCoro::Task<bool> DraftUploads::submit(ZulipSession& session, QString text, Send send, std::optional<qint64> maxLength,
                                       OutgoingPtr retry) {
  if (_closed || _busy || _items.isEmpty()) co_return false;
  if (retry && (!_items.contains(retry) || !retry->canRetry())) co_return false;
  if (!retry && hasErrors()) co_return false;

  _busy = true;
  _cancelled = false;
  notify();

  // Whichever way the submit ends, the composer must not stay locked.
  QPointer<DraftUploads> self(this);
  bool sent = false;
  try {
    sent = co_await runSubmit(session, std::move(text), std::move(send), maxLength, std::move(retry));
  } catch (...) {
    if (self) {
      _busy = false;
      _sending = false;
      notify();
      emit finished();
    }
    throw;
  }
  if (self) {
    _busy = false;
    _sending = false;
    notify();
    emit finished();
  }
  co_return sent;
}

QCoro::Task<bool> DraftUploads::runSubmit(ZulipSession& session, QString text, Send send,
                                          std::optional<qint64> maxLength, OutgoingPtr retry) {
  QPointer<DraftUploads> self(this);
  // A copy, because close may empty _items while an upload is awaited.
  const QList<OutgoingPtr> walk = _items;
  for (const OutgoingPtr& item : walk) {
    if (_closed || _cancelled) break;
    // An item with a link is skipped, so submitting again after a failure does not upload it
    // twice.
    if (item->link || (retry && item != retry)) continue;
    co_await uploadOne(session, item);
    if (!self) co_return false;
    if (item->error) break;
  }

  const bool unlinked = std::any_of(_items.cbegin(), _items.cend(), [](const OutgoingPtr& i) { return !i->link; });
  // A retry only uploads: it gives false even on success, and sending the message takes another
  // submit.
  if (retry || _closed || _cancelled || unlinked) co_return false;

  QStringList lines;
  if (!text.trimmed().isEmpty()) lines.append(withoutTrailingSpace(text));
  for (const OutgoingPtr& item : std::as_const(_items)) lines.append(*item->link);
  const QString message = lines.join(u'\n');
  // Thrown before anything is sent. The items keep their links, so a submit with shorter text goes
  // straight to the send; the same holds when send itself throws.
  if (maxLength && codePoints(message) > *maxLength) throw MessageTooLong();

  _sending = true;
  notify();
  co_await send(message);
  // The message has gone out even though the list is gone, so the result is still true.
  if (!self) co_return true;
  if (!_closed) _items.clear();
  co_return true;
}

QCoro::Task<> DraftUploads::uploadOne(ZulipSession& session, OutgoingPtr item) {
  QPointer<DraftUploads> self(this);
  auto transfer = std::make_shared<Transfer>();
  item->transfer = transfer;
  item->error.reset();
  item->sent = 0;
  notify();

  // Weak pointers keep a stored progress callback from holding the attachment or its transfer
  // alive. Late calls are dropped, and sent only grows within one attempt.
  std::weak_ptr<Outgoing> weakItem = item;
  std::weak_ptr<Transfer> weakTransfer = transfer;
  Progress progress = [self, weakItem, weakTransfer](qint64 count) {
    const auto live = weakItem.lock();
    const auto running = weakTransfer.lock();
    if (!self || self->_closed || !live || !running || running->cancelled()) return;
    if (count > live->sent) {
      live->sent = count;
      self->notify();
    }
  };

  std::exception_ptr failure;
  try {
    const nlohmann::json answer = co_await session.upload(item->file, transfer, std::move(progress));
    if (!self) co_return;
    // An upload can finish just as it is cancelled; its answer must not become a link then.
    if (transfer->cancelled() || _closed || _cancelled) throw FileIssue::cancelled;
    const QUrl origin = session.realm() ? session.realm()->origin : QUrl();
    item->link = uploadLink(origin, answer, item->file.name);
    item->sent = item->file.size;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  item->transfer.reset();
  if (failure) {
    item->error = uploadFailureText(failure);
    notify();
    // A lost sign-in ends the whole submit.
    try {
      std::rethrow_exception(failure);
    } catch (Fault fault) {
      // This throw leaves the function, because the catch (...) beside it does not cover a sibling
      // handler. Other failures stay on the item, whose error stops the loop in runSubmit.
      if (fault == Fault::login || fault == Fault::stale) throw;
    } catch (...) {
    }
    co_return;
  }
  notify();
}

}  // namespace pellix
