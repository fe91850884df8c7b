// The library's state: open tunnels by id, running transfers by
// (tunnel id, token), and upload progress counters. Each registry has a
// mutex of its own; none is held while another is taken.
#pragma once

#include <atomic>
#include <compare>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tunnel.h"

namespace pellix::tunnel {

// A hold on a registered tunnel: counted in its in-flight operations
// from the lookup until the hold goes away.
class TunnelUse {
 public:
  explicit TunnelUse(std::shared_ptr<Tunnel> tunnel);
  TunnelUse(TunnelUse&& other) noexcept : _tunnel(std::move(other._tunnel)) {}
  TunnelUse(const TunnelUse&) = delete;
  ~TunnelUse();
  Tunnel& operator*() const { return *_tunnel; }
  Tunnel* operator->() const { return _tunnel.get(); }

 private:
  std::shared_ptr<Tunnel> _tunnel;
};

class TunnelRegistry {
 public:
  // The tunnel under `id` with one more operation in flight, taken under the lock.
  std::optional<TunnelUse> use(const std::string& id);
  bool contains(const std::string& id);
  // False when the id is taken already.
  bool add(const std::string& id, std::shared_ptr<Tunnel> tunnel);
  std::shared_ptr<Tunnel> remove(const std::string& id);

 private:
  std::mutex _mutex;
  std::map<std::string, std::shared_ptr<Tunnel>> _tunnels;
};

struct FileKey {
  std::string tunnel;
  std::string token;
  auto operator<=>(const FileKey&) const = default;
};

class TransferRegistry {
 public:
  // False when a transfer runs under the key already.
  bool add(const FileKey& key, std::function<void()> cancel);
  void remove(const FileKey& key);
  // Runs the transfer's cancel action, under the lock; it only ends a scope.
  void cancel(const FileKey& key);

 private:
  std::mutex _mutex;
  std::map<FileKey, std::function<void()>> _running;
};

using ByteCounter = std::shared_ptr<std::atomic<std::int64_t>>;

// A map that is safe from any thread; it guards itself.
class ProgressRegistry {
 public:
  void put(const FileKey& key, ByteCounter counter);
  void remove(const FileKey& key);
  std::int64_t sent(const FileKey& key);

 private:
  std::mutex _mutex;
  std::map<FileKey, ByteCounter> _counters;
};

TunnelRegistry& tunnels();
TransferRegistry& transfers();
ProgressRegistry& progress();

}  // namespace pellix::tunnel
