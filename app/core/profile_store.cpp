/*
 * Saves, loads and deletes one JSON record per origin, under a key computed from the origin text.
 * Saving ends with a read-back that is compared with the text sent, and deleting ends with a load
 * that has to find nothing, so both look at what the store holds afterwards. Loading accepts a
 * record when the origin inside it equals the one this object was built with. Working copies of
 * the profile text are wiped between the steps, which fixes much of the order of the statements.
 */
#include "core/profile_store.h"

#include "core/fault.h"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include <string>

namespace pellix {

namespace {

QString originText(const QUrl& origin) { return origin.toString(); }

// Passes the length explicitly, so a NUL inside the text does not cut it short.
std::string utf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), size_t(bytes.size()));
}

// A missing member and one of another type both give none, so a null name reads as no name.
std::optional<QString> textMember(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get_ref<const std::string&>());
}

}  // namespace

ProfileStore::ProfileStore(QUrl origin, SecureStore& store) : _origin(std::move(origin)), _store(&store) {}

QString ProfileStore::key(const QUrl& origin) {
  // A 20-byte origin text gives 28 characters ending in one "=".
  const QByteArray encoded =
      originText(origin).toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::KeepTrailingEquals);
  return QStringLiteral("pellix.awg.v1.") + QString::fromLatin1(encoded);
}

QString ProfileStore::verifiedText(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

std::optional<QDateTime> ProfileStore::parseVerified(const QString& text) {
  // A fraction of ".123456" matches, but the last three digits are dropped, giving 123 ms; ".12"
  // does not match.
  static const QRegularExpression form(
      QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{3})(\d{3})?)?$)"));
  const auto m = form.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                   m.captured(7).isEmpty() ? 0 : m.captured(7).toInt());
  // The pattern checks just the shape: 2025-02-30 matches it and is turned away here.
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  QDateTime result(date, time, Qt::LocalTime);
  if (!result.isValid()) return std::nullopt;
  return result;
}

QCoro::Task<> ProfileStore::write(QString profile, QString name, QDateTime verified) {
  nlohmann::ordered_json record = {
      {"origin", utf8(originText(_origin))},
      {"profile", utf8(profile)},
      {"name", utf8(name)},
      {"verified", utf8(verifiedText(verified))},
  };
  wipe(profile);
  std::string dumped = record.dump();
  // The dump holds its own copy of the profile, so the one in the JSON tree can go now.
  wipe(record["profile"].get_ref<std::string&>());
  QString written = QString::fromStdString(dumped);
  wipe(dumped);

  std::optional<QString> back;
  try {
    co_await _store->write(key(_origin), written);
    back = co_await _store->read(key(_origin));
  } catch (...) {
    wipe(written);
    throw Fault::storage;
  }
  // Compared before the wipes below destroy both texts; a record that is absent counts as
  // different.
  const bool same = back && *back == written;
  wipe(written);
  if (back) wipe(*back);
  if (!same) throw Fault::storage;
}

QCoro::Task<std::optional<ProfileRecord>> ProfileStore::read() { return _read(); }

QCoro::Task<std::optional<ProfileRecord>> ProfileStore::_read() {
  std::optional<QString> stored;
  try {
    stored = co_await _store->read(key(_origin));
  } catch (...) {
    throw Fault::storage;
  }
  if (!stored) co_return std::nullopt;

  std::string text = utf8(*stored);
  wipe(*stored);
  // Text that does not parse gives a discarded value, which is not an object and so ends in the
  // throw below.
  nlohmann::json object = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  wipe(text);

  ProfileRecord record;
  bool ok = object.is_object();
  if (ok) {
    const auto origin = textMember(object, "origin");
    auto profile = textMember(object, "profile");
    ok = origin && *origin == originText(_origin) && profile;
    if (ok) {
      record.origin = *origin;
      record.profile = std::move(*profile);
      record.name = textMember(object, "name");
      record.verified = textMember(object, "verified");
    }
  }
  // Runs for refused records too, which is why the throw waits until after this wipe.
  if (object.is_object()) {
    const auto it = object.find("profile");
    if (it != object.end() && it->is_string()) wipe(it->get_ref<std::string&>());
  }
  if (!ok) throw Fault::storage;
  co_return record;
}

QCoro::Task<> ProfileStore::remove() {
  try {
    co_await _store->remove(key(_origin));
  } catch (...) {
    throw Fault::storage;
  }
  // `_read` already turns every failure into storage.
  const auto left = co_await _read();
  if (left) throw Fault::storage;
}

}  // namespace pellix
