// The channel directory of one session: the subscribed channels and the
// others the user may see, and the topics of one opened channel. Loaded on
// demand by the channels tab and reloaded by the event loop once it has been
// used. A load started while another runs supersedes it through `generation`.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <qcoro/qcorotask.h>

#include <optional>

namespace pellix {

class ZulipSession;

struct Channel {
  qint64 id = 0;
  QString name;
  bool pinned = false;      // pinned to the top of the user's list
  bool isPrivate = false;   // invite-only
  bool subscribed = false;  // the user is subscribed
  bool operator==(const Channel&) const = default;
};

struct Topic {
  qint64 lastId = 0;  // newest message id in the topic
  QString name;       // may be empty: the topic without a name
  bool operator==(const Topic&) const = default;
};

class ChannelCatalog : public QObject {
  Q_OBJECT

 public:
  // The session must outlive the catalog; `LiveChats` owns both orders.
  explicit ChannelCatalog(ZulipSession& session, QObject* parent = nullptr);

  ZulipSession& session() const { return *_session; }
  // The directory in display order: subscribed first, pinned first, then by name.
  const QList<Channel>& channels() const { return _channels; }
  // The opened channel's topics, newest first.
  const QList<Topic>& topics() const { return _topics; }
  const std::optional<Channel>& opened() const { return _opened; }
  bool used() const { return _used; }
  bool loading() const { return _loading; }
  bool failed() const { return _failed; }
  // Only the subscriptions are listed: the list of all channels was not available.
  bool partial() const { return _partial; }
  quint64 generation() const { return _generation; }
  bool disposed() const { return _disposed; }

  // Reloads the directory (when `directory`) and the opened channel's topics.
  // Failures only set `failed`; nothing is thrown.
  QCoro::Task<> load(bool directory = true);
  // Opens a channel: its topics are loaded, the directory is not.
  QCoro::Task<> open(Channel channel);
  // Back to the directory; a running load ends without effect.
  void back();
  // Called when the owning hub stops; later loads do nothing.
  void dispose();

 Q_SIGNALS:
  void changed();

 private:
  bool _current(quint64 ticket) const { return !_disposed && ticket == _generation; }

  ZulipSession* _session;
  QList<Channel> _channels;
  QList<Topic> _topics;
  std::optional<Channel> _opened;
  bool _used = false;
  bool _loading = false;
  bool _failed = false;
  bool _partial = false;
  quint64 _generation = 0;
  bool _disposed = false;
};

}  // namespace pellix
