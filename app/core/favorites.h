// The user's starred messages, read from the server page by page while the
// favorites tab is shown. Each item carries a conversation built for that
// page alone (title, channel, destination), not the main window's object.
//
// Every load notes the generation when it starts and, after each wait,
// changes nothing unless it is still the current load and the hub is live:
// hiding the tab or a newer load voids it. Changes notify the hub's
// listeners. The object plugs itself into the hub's favorites hooks.
#pragma once

#include "core/conversation.h"
#include "core/entry.h"
#include "core/live_chats.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QtGlobal>
#include <qcoro/qcorotask.h>

namespace pellix {

class Favorites : public QObject {
  Q_OBJECT

 public:
  struct Item {
    ConversationPtr chat;
    Entry entry;
  };

  // Installs the hub's favorites hooks; the hub must outlive this object.
  explicit Favorites(LiveChats& owner, QObject* parent = nullptr);
  ~Favorites() override;

  // The tab became visible (loads from the newest) or hidden (discards
  // everything, voids a running load, notifies nobody).
  void show(bool visible);
  // Reloads at least as many messages as are shown, or with `older` one
  // page below the oldest shown. Never throws: failures set `failed`.
  QCoro::Task<> load(bool older = false);

  const QList<Item>& items() const { return _items; }
  bool shown() const { return _shown; }
  bool loading() const { return _loading; }
  bool failed() const { return _failed; }
  bool more() const { return _more; }
  quint64 generation() const { return _generation; }

 private:
  QCoro::Task<> _load(bool older);
  bool _ownerLive() const;
  void _notify();

  QPointer<LiveChats> _owner;
  QList<Item> _items;
  bool _shown = false;
  bool _loading = false;
  bool _failed = false;
  bool _more = false;
  quint64 _generation = 0;
};

}  // namespace pellix
