// The address of a conversation: a channel topic or a set of direct
// recipients. Immutable.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <nlohmann/json.hpp>

#include <optional>

namespace pellix {

class Destination {
 public:
  // A channel topic: `topic` and `streamId` set, no recipients. A direct
  // conversation: no topic or channel, recipients unique and ascending.
  Destination(std::optional<QString> topic, std::optional<qint64> streamId, QList<qint64> recipients = {});

  // A direct destination of any collection of ids (duplicates dropped, sorted).
  static Destination direct(QList<qint64> ids);

  const std::optional<QString>& topic() const { return _topic; }
  std::optional<qint64> streamId() const { return _streamId; }
  const QList<qint64>& recipients() const { return _recipients; }
  bool isDirect() const { return !_streamId; }

  // "dm:3,7" or "stream:12:release"; topics differing only in case share one.
  const QString& key() const { return _key; }

  // The Zulip narrow of this conversation, as a list of operator objects.
  nlohmann::json narrow() const;

  // True when a Zulip message object belongs to this conversation.
  bool matchesMessage(const nlohmann::json& message, qint64 ownUserId) const;

  bool operator==(const Destination& other) const { return _key == other._key; }

 private:
  std::optional<QString> _topic;
  std::optional<qint64> _streamId;
  QList<qint64> _recipients;
  QString _key;
};

}  // namespace pellix
