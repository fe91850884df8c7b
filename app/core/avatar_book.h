// Avatar addresses and images of one signed-in session. Addresses come from
// loaded messages, user events and batched "users" look-ups; images are
// downloaded through the session by at most four jobs, kept in memory (96,
// least recently used dropped first), and a failed address rests 30 seconds.
//
// UI thread only. Many photos of one user share one look-up and one download.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QtGlobal>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

namespace pellix {

class ZulipSession;

namespace avatar_detail {
template <typename T>
class Shared;
}

class AvatarBook : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr int kMaxImages = 96;
  static constexpr int kMaxFailures = 96;
  static constexpr int kMaxJobs = 4;
  static constexpr int kBatchSize = 80;
  static constexpr std::chrono::seconds kRetryAfter{30};

  // Made by the live data hub for its session, which must outlive the book.
  // Registers the signed-in user's own avatar when the session knows it.
  explicit AvatarBook(ZulipSession& session, QObject* parent = nullptr);
  ~AvatarBook() override;

  // A user event or a listed person: the user's entry becomes the session's
  // avatar address for `address` (nothing when there is no text), replacing
  // what was known.
  void registerAvatar(qint64 userId, const std::optional<QString>& address);
  // The same from a JSON "avatar_url" value (anything but a string is none).
  void registerAvatar(qint64 userId, const nlohmann::json& address);

  // A page of messages: each sender not known yet gets the message's
  // "avatar_url" (the first message seen wins).
  void noteMessages(const nlohmann::json& messages);

  // The known address, without any look-up.
  std::optional<QUrl> url(qint64 userId) const;

  // The user's avatar image, or nothing (unknown user, no avatar, failed or
  // resting download, closed book). Never throws.
  QCoro::Task<std::optional<QByteArray>> fetch(qint64 userId);

  // Forgets the download failures and raises the generation, so photos try again.
  void retryMissing();

  // Ends the book: everything known is dropped and every later call answers
  // nothing. Called when the hub stops.
  void close();

  bool closed() const { return _closed; }
  // Raised by retryMissing; a photo that compares it knows when to try again.
  quint64 generation() const { return _generation; }

  // Tests: the clock that failure rests are measured with.
  void setClock(Clock clock) { _clock = std::move(clock); }

 signals:
  void generationChanged();
  // A known user's address changed (a user event, a look-up): photos of the
  // user fetch again.
  void addressChanged(qint64 userId);

 private:
  using AddressResult = avatar_detail::Shared<std::optional<QUrl>>;
  using ImageResult = avatar_detail::Shared<std::optional<QByteArray>>;

  struct Image {
    std::shared_ptr<ImageResult> result;
    std::list<QString>::iterator recent;  // place in _recent
  };
  struct Failure {
    std::chrono::steady_clock::time_point until;
    std::list<QString>::iterator order;  // place in _failureOrder
  };
  struct Job {
    QUrl address;
    std::shared_ptr<ImageResult> result;
  };

  std::shared_ptr<AddressResult> _lookup(qint64 userId);
  void _scheduleBatch();
  QCoro::Task<> _batch();
  void _pump();
  QCoro::Task<> _download(Job job);
  void _setEntry(qint64 userId, std::optional<QUrl> address);
  void _dropImage(const QString& key);
  void _recordFailure(const QString& key);

  ZulipSession* _session;
  Clock _clock;

  // User id → address, or nothing for a user known to have none.
  QHash<qint64, std::optional<QUrl>> _addresses;
  // Ids that a look-up answer left out: no avatar, but a message may still tell.
  QSet<qint64> _unlisted;
  // Waiting look-ups for the next batch, in the order they were asked for.
  QHash<qint64, std::shared_ptr<AddressResult>> _pending;
  std::vector<qint64> _pendingOrder;

  std::deque<Job> _queue;
  QHash<QString, Image> _images;
  std::list<QString> _recent;  // least recently used first
  QHash<QString, Failure> _failures;
  std::list<QString> _failureOrder;  // oldest first

  int _running = 0;
  bool _pumping = false;
  bool _closed = false;
  bool _batchScheduled = false;
  quint64 _generation = 0;
};

}  // namespace pellix
