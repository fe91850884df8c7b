/*
 * Gives a conversation a text key and tells which messages belong to it. A direct conversation is
 * keyed by its user ids, a channel topic by channel id and lower-cased topic. For direct messages,
 * matchesMessage() rebuilds the key from the message's recipients and compares it with _key, so
 * both sides must be sorted and free of duplicates.
 */
#include "core/destination.h"

#include <algorithm>

namespace pellix {
namespace {

QString directKey(const QList<qint64>& ids) {
  QString key = QStringLiteral("dm:");
  for (qsizetype i = 0; i < ids.size(); ++i) {
    if (i > 0) key += u',';
    key += QString::number(ids[i]);
  }
  return key;
}

// std::unique drops only neighbouring duplicates, hence the sort first: 7, 3, 7 becomes 3, 7 and
// the key "dm:3,7".
QList<qint64> uniqueSorted(QList<qint64> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

Destination::Destination(std::optional<QString> topic, std::optional<qint64> streamId, QList<qint64> recipients)
    : _topic(std::move(topic)), _streamId(streamId), _recipients(std::move(recipients)) {
  if (_streamId) {
    _key = QStringLiteral("stream:") + QString::number(*_streamId) + u':' + _topic.value_or(QString()).toLower();
  } else {
    _key = directKey(_recipients);
  }
}

Destination Destination::direct(QList<qint64> ids) {
  return Destination(std::nullopt, std::nullopt, uniqueSorted(std::move(ids)));
}

nlohmann::json Destination::narrow() const {
  if (!_streamId) {
    nlohmann::json ids = nlohmann::json::array();
    for (qint64 id : _recipients) ids.push_back(id);
    return nlohmann::json::array({{{"operator", "dm"}, {"operand", ids}}});
  }
  return nlohmann::json::array({{{"operator", "channel"}, {"operand", *_streamId}},
                                {{"operator", "topic"}, {"operand", _topic.value_or(QString()).toStdString()}}});
}

bool Destination::matchesMessage(const nlohmann::json& message, qint64 ownUserId) const {
  if (!message.is_object()) return false;
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return false;

  if (!_streamId) {
    if (*type != "private") return false;
    const auto recipients = message.find("display_recipient");
    if (recipients == message.end() || !recipients->is_array()) return false;
    QList<qint64> others;
    bool hasOwn = false;
    for (const nlohmann::json& r : *recipients) {
      if (!r.is_object()) continue;
      const auto id = r.find("id");
      // An entry without an integer id is skipped; it does not reject the message.
      if (id == r.end() || !id->is_number_integer()) continue;
      const qint64 value = id->get<qint64>();
      if (value == ownUserId) {
        hasOwn = true;
      } else {
        others.append(value);
      }
    }
    // The own id must be listed but is left out of the key: for own id 5, recipients 3, 5, 7 give
    // "dm:3,7".
    if (!hasOwn) return false;
    // A message to oneself leaves no others and is keyed by the own id, "dm:5" in that example,
    // instead of a bare "dm:".
    if (others.isEmpty()) others.append(ownUserId);
    return directKey(uniqueSorted(others)) == _key;
  }

  if (*type != "stream") return false;
  const auto stream = message.find("stream_id");
  const auto subject = message.find("subject");
  if (stream == message.end() || !stream->is_number_integer() || stream->get<qint64>() != *_streamId) return false;
  if (subject == message.end() || !subject->is_string()) return false;
  return QString::fromStdString(subject->get<std::string>()).toLower() == _topic.value_or(QString()).toLower();
}

}  // namespace pellix
