#include "core/avatar_book.h"

#include "core/session.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <utility>

namespace pellix {

namespace avatar_detail {

// One result shared by every caller that waits for it: the look-up of one
// user, or the download of one address. Waiters resume from the event loop,
// never inside the code that completes the result, so the book is never
// re-entered half-way through a change.
template <typename T>
class Shared {
 public:
  bool done() const { return _value.has_value(); }

  // The first completion counts; later ones are ignored.
  void complete(T value) {
    if (_value) return;
    _value = std::move(value);
    for (auto handle : std::exchange(_waiters, {})) {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
  }

  struct Awaiter {
    std::shared_ptr<Shared> s;
    bool await_ready() const noexcept { return s->done(); }
    void await_suspend(std::coroutine_handle<> handle) { s->_waiters.push_back(handle); }
    T await_resume() const { return *s->_value; }
  };

 private:
  std::optional<T> _value;
  std::vector<std::coroutine_handle<>> _waiters;
};

template <typename T>
typename Shared<T>::Awaiter wait(std::shared_ptr<Shared<T>> shared) {
  return typename Shared<T>::Awaiter{std::move(shared)};
}

}  // namespace avatar_detail

using avatar_detail::wait;

AvatarBook::AvatarBook(ZulipSession& session, QObject* parent)
    : QObject(parent), _session(&session), _clock([] { return std::chrono::steady_clock::now(); }) {
  if (session.userId() && session.avatarUrl()) registerAvatar(*session.userId(), session.avatarUrl());
}

AvatarBook::~AvatarBook() {
  // Nobody may wait forever on a book that is gone; the waiters see it is
  // gone and answer nothing.
  for (const auto& pending : std::as_const(_pending)) pending->complete(std::nullopt);
  for (const auto& image : std::as_const(_images)) image.result->complete(std::nullopt);
  for (const auto& job : _queue) job.result->complete(std::nullopt);
}

void AvatarBook::registerAvatar(qint64 userId, const std::optional<QString>& address) {
  if (_closed) return;
  _setEntry(userId, address ? _session->avatarUri(*address) : std::nullopt);
}

void AvatarBook::registerAvatar(qint64 userId, const nlohmann::json& address) {
  if (address.is_string()) {
    registerAvatar(userId, std::optional<QString>(QString::fromStdString(address.get<std::string>())));
  } else {
    registerAvatar(userId, std::optional<QString>());
  }
}

void AvatarBook::noteMessages(const nlohmann::json& messages) {
  if (_closed || !messages.is_array()) return;
  for (const auto& message : messages) {
    if (!message.is_object()) continue;
    const auto sender = message.find("sender_id");
    const auto avatar = message.find("avatar_url");
    if (sender == message.end() || !sender->is_number_integer()) continue;
    if (avatar == message.end() || !avatar->is_string()) continue;
    const qint64 userId = sender->get<qint64>();
    // A user the look-up left out is still open to what a message says.
    if (_addresses.contains(userId) && !_unlisted.contains(userId)) continue;
    _setEntry(userId, _session->avatarUri(QString::fromStdString(avatar->get<std::string>())));
  }
}

std::optional<QUrl> AvatarBook::url(qint64 userId) const {
  const auto it = _addresses.constFind(userId);
  return it == _addresses.cend() ? std::nullopt : *it;
}

void AvatarBook::retryMissing() {
  ++_generation;
  _failures.clear();
  _failureOrder.clear();
  emit generationChanged();
}

void AvatarBook::close() {
  _closed = true;
  _addresses.clear();
  _unlisted.clear();
  _images.clear();
  _recent.clear();
  _failures.clear();
  _failureOrder.clear();
  // Jobs not started yet will never download; their waiters get nothing now.
  for (const auto& job : std::exchange(_queue, {})) job.result->complete(std::nullopt);
}

void AvatarBook::_setEntry(qint64 userId, std::optional<QUrl> address) {
  const auto known = _addresses.constFind(userId);
  const bool changed = known != _addresses.cend() && *known != address;
  _addresses.insert(userId, std::move(address));
  _unlisted.remove(userId);
  if (changed) emit addressChanged(userId);
}

std::shared_ptr<AvatarBook::AddressResult> AvatarBook::_lookup(qint64 userId) {
  auto& pending = _pending[userId];
  if (!pending) {
    pending = std::make_shared<AddressResult>();
    _pendingOrder.push_back(userId);
  }
  _scheduleBatch();
  return pending;
}

void AvatarBook::_scheduleBatch() {
  if (_batchScheduled) return;
  _batchScheduled = true;
  // After the current synchronous work, so that the photos built in one go
  // share one request.
  QTimer::singleShot(0, this, [this] { _batch(); });
}

QCoro::Task<> AvatarBook::_batch() {
  QPointer<AvatarBook> self(this);
  const std::vector<qint64> ids = _pendingOrder;

  // Step through the copied ids in chunks; the first failure ends the batch.
  for (size_t start = 0; start < ids.size() && !_closed; start += kBatchSize) {
    const size_t end = std::min(ids.size(), start + size_t(kBatchSize));
    nlohmann::json chunk = nlohmann::json::array();
    for (size_t i = start; i < end; ++i) chunk.push_back(ids[i]);

    ApiCall call;
    call.query = {{QStringLiteral("client_gravatar"), QStringLiteral("false")},
                  {QStringLiteral("user_ids"), QString::fromStdString(chunk.dump())}};
    bool answered = false;
    try {
      const nlohmann::json answer = co_await _session->api(QStringLiteral("users"), call);
      if (!self) co_return;
      const auto members = answer.find("members");
      if (members == answer.end() || !members->is_array()) throw Fault::malformed;
      for (const auto& member : *members) {
        if (!member.is_object()) continue;
        const auto userId = member.find("user_id");
        if (userId == member.end() || !userId->is_number_integer()) throw Fault::malformed;
        if (!_closed) registerAvatar(userId->get<qint64>(), member.value("avatar_url", nlohmann::json()));
      }
      answered = true;
    } catch (...) {
      if (!self) co_return;
    }
    if (!answered) break;

    // Ids the answer left out have no avatar we may show: remember that, so
    // every photo of them does not ask the server again.
    if (!_closed) {
      for (size_t i = start; i < end; ++i) {
        if (!_addresses.contains(ids[i])) {
          _addresses.insert(ids[i], std::nullopt);
          _unlisted.insert(ids[i]);
        }
      }
    }
  }

  // Complete every copied look-up; a user still unknown is asked again at
  // the next fetch.
  for (const qint64 userId : ids) {
    const auto pending = _pending.take(userId);
    if (pending) pending->complete(url(userId));
  }
  std::erase_if(_pendingOrder, [this](qint64 id) { return !_pending.contains(id); });

  _batchScheduled = false;
  if (!_pending.isEmpty()) _scheduleBatch();
}

QCoro::Task<std::optional<QByteArray>> AvatarBook::fetch(qint64 userId) {
  if (_closed) co_return std::nullopt;
  QPointer<AvatarBook> self(this);

  std::optional<QUrl> address;
  if (const auto known = _addresses.constFind(userId); known != _addresses.cend()) {
    address = *known;
  } else {
    address = co_await wait(_lookup(userId));
    if (!self) co_return std::nullopt;
  }
  if (_closed || !address) co_return std::nullopt;

  const QString key = address->toString();
  if (const auto failure = _failures.find(key); failure != _failures.end()) {
    if (failure->until > _clock()) co_return std::nullopt;
    _failureOrder.erase(failure->order);
    _failures.erase(failure);
  }

  if (const auto image = _images.find(key); image != _images.end()) {
    _recent.splice(_recent.end(), _recent, image->recent);
    const auto result = image->result;
    co_return co_await wait(result);
  }

  if (_images.size() >= kMaxImages) _dropImage(_recent.front());
  auto result = std::make_shared<ImageResult>();
  _recent.push_back(key);
  _images.insert(key, Image{result, std::prev(_recent.end())});
  _queue.push_back(Job{*address, result});
  _pump();
  co_return co_await wait(result);
}

void AvatarBook::_dropImage(const QString& key) {
  const auto image = _images.find(key);
  if (image == _images.end()) return;
  _recent.erase(image->recent);
  _images.erase(image);
}

void AvatarBook::_pump() {
  // A job that ends at once calls back in here; the outer loop goes on.
  if (_pumping) return;
  _pumping = true;
  while (_running < kMaxJobs && !_queue.empty()) {
    Job job = std::move(_queue.front());
    _queue.pop_front();
    ++_running;
    _download(std::move(job));
  }
  _pumping = false;
}

QCoro::Task<> AvatarBook::_download(Job job) {
  QPointer<AvatarBook> self(this);
  const QString key = job.address.toString();
  std::optional<QByteArray> bytes;
  bool failed = false;
  if (!_closed) {
    try {
      bytes = co_await _session->avatar(job.address);
    } catch (...) {
      failed = true;
    }
  }
  if (!self) {
    job.result->complete(std::nullopt);
    co_return;
  }
  if (failed) {
    // Only this download's entry: the address may have been dropped and
    // fetched anew meanwhile.
    const auto image = _images.constFind(key);
    if (image != _images.cend() && image->result == job.result) _dropImage(key);
    if (!_closed) _recordFailure(key);
  }
  job.result->complete(_closed ? std::nullopt : bytes);
  --_running;
  _pump();
}

void AvatarBook::_recordFailure(const QString& key) {
  if (const auto old = _failures.find(key); old != _failures.end()) {
    _failureOrder.erase(old->order);
    _failures.erase(old);
  }
  if (_failures.size() >= kMaxFailures) {
    _failures.remove(_failureOrder.front());
    _failureOrder.pop_front();
  }
  _failureOrder.push_back(key);
  _failures.insert(key, Failure{_clock() + kRetryAfter, std::prev(_failureOrder.end())});
}

}  // namespace pellix
