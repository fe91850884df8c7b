/*
 * Keeps the process-wide maps of tunnels, transfers and upload counters, and closes a tunnel once
 * nobody uses it. An operation looks its tunnel up with use(), which counts it in before the
 * registry lock goes, and the count falls when the hold is destroyed. To close, take the tunnel
 * out of the registry first, so that no new hold can start, then call closeTunnel, which waits for
 * the count to reach zero before it closes the client and the link.
 */
#include "registries.h"

namespace pellix::tunnel {

TunnelUse::TunnelUse(std::shared_ptr<Tunnel> tunnel) : _tunnel(std::move(tunnel)) {
  std::lock_guard lock(_tunnel->usersMutex);
  ++_tunnel->users;
}

TunnelUse::~TunnelUse() {
  // A moved-from hold has no tunnel, so each count taken is given back once.
  if (!_tunnel) return;
  std::lock_guard lock(_tunnel->usersMutex);
  if (--_tunnel->users == 0) _tunnel->usersGone.notify_all();
}

std::optional<TunnelUse> TunnelRegistry::use(const std::string& id) {
  std::lock_guard lock(_mutex);
  auto it = _tunnels.find(id);
  if (it == _tunnels.end()) return std::nullopt;
  return TunnelUse(it->second);
}

bool TunnelRegistry::contains(const std::string& id) {
  std::lock_guard lock(_mutex);
  return _tunnels.count(id) != 0;
}

bool TunnelRegistry::add(const std::string& id, std::shared_ptr<Tunnel> tunnel) {
  std::lock_guard lock(_mutex);
  return _tunnels.emplace(id, std::move(tunnel)).second;
}

std::shared_ptr<Tunnel> TunnelRegistry::remove(const std::string& id) {
  std::lock_guard lock(_mutex);
  auto it = _tunnels.find(id);
  if (it == _tunnels.end()) return nullptr;
  auto tunnel = std::move(it->second);
  _tunnels.erase(it);
  return tunnel;
}

bool TransferRegistry::add(const FileKey& key, std::function<void()> cancel) {
  std::lock_guard lock(_mutex);
  return _running.emplace(key, std::move(cancel)).second;
}

void TransferRegistry::remove(const FileKey& key) {
  std::lock_guard lock(_mutex);
  _running.erase(key);
}

void TransferRegistry::cancel(const FileKey& key) {
  std::lock_guard lock(_mutex);
  auto it = _running.find(key);
  // The action runs with this registry's mutex held, so it and the scope hooks it fires must not
  // call back into transfers(): the mutex is not recursive.
  if (it != _running.end()) it->second();
}

void ProgressRegistry::put(const FileKey& key, ByteCounter counter) {
  std::lock_guard lock(_mutex);
  _counters[key] = std::move(counter);
}

void ProgressRegistry::remove(const FileKey& key) {
  std::lock_guard lock(_mutex);
  _counters.erase(key);
}

std::int64_t ProgressRegistry::sent(const FileKey& key) {
  std::lock_guard lock(_mutex);
  auto it = _counters.find(key);
  return it == _counters.end() ? 0 : it->second->load();
}

TunnelRegistry& tunnels() {
  static auto* r = new TunnelRegistry;  // outlives static destruction: tunnels may still run
  return *r;
}
TransferRegistry& transfers() {
  static auto* r = new TransferRegistry;  // outlives static destruction: tunnels may still run
  return *r;
}
ProgressRegistry& progress() {
  static auto* r = new ProgressRegistry;  // outlives static destruction: tunnels may still run
  return *r;
}

void closeTunnel(Tunnel& tunnel) {
  // The wait below has no time limit, so the cancel comes first; otherwise it would last as long
  // as the slowest operation in flight.
  tunnel.cancel();
  {
    std::unique_lock lock(tunnel.usersMutex);
    tunnel.usersGone.wait(lock, [&] { return tunnel.users == 0; });
  }
  if (tunnel.client) tunnel.client->closeIdle();
  if (tunnel.link) tunnel.link->close();
}

}  // namespace pellix::tunnel
