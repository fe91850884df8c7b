// The destination picker: a person for a direct conversation, or a channel
// and a topic. Answers the conversation (found or made in the live data's
// history) through the route's result, or nothing when closed.
//
// Steps: list (people or channels, filtered) → for a channel, the topic.
#pragma once

#include "core/conversation.h"
#include "core/property_group.h"
#include "navigator.h"

#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace pellix {
class LiveChats;
}

namespace pellix::screens {

// Named apart from its view (NewChat.qml), which QML creates by that name.
class NewChat : public RouteModel {
  Q_OBJECT
  QML_NAMED_ELEMENT(NewChatModel)
  QML_UNCREATABLE("made by the workspace or the message menu")
  Q_PROPERTY(bool moving READ moving CONSTANT)
  Q_PROPERTY(bool forwarding READ forwarding CONSTANT)
  Q_PROPERTY(bool channels READ channels WRITE setChannels NOTIFY stepChanged)
  Q_PROPERTY(bool segmentsVisible READ segmentsVisible CONSTANT)
  Q_PROPERTY(QString title READ title NOTIFY stepChanged)
  Q_PROPERTY(bool choosingTopic READ choosingTopic NOTIFY stepChanged)
  Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
  Q_PROPERTY(QString filterHint READ filterHint NOTIFY stepChanged)
  Q_PROPERTY(pellix::screens::NewChat::State state READ state NOTIFY listChanged)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY listChanged)
  Q_PROPERTY(QString channelLine READ channelLine NOTIFY stepChanged)
  Q_PROPERTY(QString topic READ topic WRITE setTopic NOTIFY topicChanged)
  Q_PROPERTY(QString createText READ createText CONSTANT)
  Q_PROPERTY(bool canCreate READ canCreate NOTIFY topicChanged)
  Q_PROPERTY(QObject* avatars READ avatars CONSTANT)

 public:
  static constexpr int kTopicLimit = 60;

  // What the option list shows.
  enum class State { Loading, Failed, Empty, List };
  Q_ENUM(State)

  // The workspace sets neither flag; the message menu sets exactly one.
  // The live data must outlive the dialog. Starts the first load.
  NewChat(LiveChats& live, bool moving, bool forwarding, QObject* parent = nullptr);

  bool moving() const { return _moving; }
  bool forwarding() const { return _forwarding; }
  bool channels() const { return _channels; }
  // Switching clears the filter and loads the other list.
  void setChannels(bool channels);
  bool segmentsVisible() const { return !_moving; }
  QString title() const;
  bool choosingTopic() const { return _chosen.has_value(); }
  const QString& filter() const { return _filter; }
  void setFilter(const QString& text);
  QString filterHint() const;
  State state() const;
  QVariantList rows() const;
  QString channelLine() const;
  const QString& topic() const { return _topic; }
  // Keeps at most 60 user-perceived characters.
  void setTopic(const QString& text);
  QString createText() const;
  bool canCreate() const { return _chosen && !_topic.trimmed().isEmpty(); }
  QObject* avatars() const;

  // The options of the finished load, filtered, in order (tests).
  std::vector<nlohmann::json> visible() const;
  int loads() const { return _loads; }

  // Loads the option list again (the retry button).
  Q_INVOKABLE void load();
  // A tapped row, by its position in `rows`.
  Q_INVOKABLE void choose(int index);
  // Back from the topic step.
  Q_INVOKABLE void back();
  // Confirms the chosen channel's topic.
  Q_INVOKABLE void create();

  // The answer given, once the dialog has one.
  const std::optional<ConversationPtr>& answer() const { return _answer; }

 Q_SIGNALS:
  // People or channels, the topic step and what they title.
  void stepChanged();
  void filterChanged();
  // The list's state and rows.
  void listChanged();
  void topicChanged();
  // The dialog's result; also given to the route's `finish`.
  void answered(pellix::ConversationPtr conversation);

 private:
  QCoro::Task<> _load(quint64 ticket, bool channels);
  // Emits the signals of the property groups whose values moved.
  void _publish();
  void _answerWith(ConversationPtr chat);

  QPointer<LiveChats> _live;
  bool _moving;
  bool _forwarding;
  bool _channels;
  enum class Phase { loading, failed, done } _phase = Phase::loading;
  std::vector<nlohmann::json> _options;
  quint64 _ticket = 0;
  int _loads = 0;
  QString _filter;
  QString _topic;
  std::optional<nlohmann::json> _chosen;
  std::optional<ConversationPtr> _answer;
  PropertyGroup<bool, QString, bool, QString, QString> _step;
  PropertyGroup<QString> _filterGroup;
  PropertyGroup<State, QVariantList> _list;
  PropertyGroup<QString, bool> _topicGroup;
};

}  // namespace pellix::screens

Q_DECLARE_METATYPE(pellix::ConversationPtr)
