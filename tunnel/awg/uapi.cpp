// The text configuration protocol: "key=value" lines, device keys first,
// then one block per peer opened by its public_key.
#include "awg/device_core.h"
#include "decimal.h"
#include "hex.h"

namespace pellix::awg {

std::error_code DeviceCore::ipcSet(std::string_view text) {
  std::lock_guard lock(_mutex);
  if (_closed) return ConfigError::invalid;
  Peer* peer = nullptr;
  bool peerSection = false;
  Obfuscation obf = _obf;
  auto fail = [&](ConfigError e) { return std::error_code(e); };
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty()) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return fail(ConfigError::invalid);
    auto key = line.substr(0, eq), value = line.substr(eq + 1);

    if (key == "public_key") {
      Key k;
      if (!tunnel::hexDecode(value, k)) return fail(ConfigError::invalid);
      peerSection = true;
      peer = peerByKeyLocked(k);
      if (!peer) {
        auto p = std::make_unique<Peer>();
        p->keys.assign(_identity, k, Key{});
        p->cookies.init(p->keys, _timing.cookieRefreshTime);
        peer = p.get();
        _peers.push_back(std::move(p));
      }
      crypto::wipe(k);
      continue;
    }
    if (!peerSection) {
      if (key == "private_key") {
        Key k;
        bool ok = tunnel::hexDecode(value, k) && !crypto::isZero(k.data(), 32);
        if (ok) _identity.assign(k);
        crypto::wipe(k);
        if (!ok || !_identity.set) return fail(ConfigError::invalid);
        _checker.init(_identity, _timing.cookieRefreshTime);
        for (auto& p : _peers) {
          Key remote = p->keys.remoteStatic, psk = p->keys.presharedKey;
          p->keys.assign(_identity, remote, psk);
          crypto::wipe(psk);
        }
      } else if (key == "listen_port") {
        if (!tunnel::decimal(value, 65535)) return fail(ConfigError::invalid);
      } else if (key == "fwmark") {
        auto n = tunnel::decimal(value, 0xffffffffull);
        if (!n) return fail(ConfigError::invalid);
        (void)_bind.setMark(static_cast<std::uint32_t>(*n));
      } else if (key == "replace_peers") {
        if (value != "true") return fail(ConfigError::invalid);
        while (!_peers.empty()) removePeerLocked(_peers.back().get());
      } else if (!obf.set(key, value)) {
        return fail(ConfigError::invalid);
      }
      continue;
    }
    if (!peer) return fail(ConfigError::invalid);
    if (key == "preshared_key") {
      Key psk;
      if (!tunnel::hexDecode(value, psk)) return fail(ConfigError::invalid);
      Key remote = peer->keys.remoteStatic;
      peer->keys.assign(_identity, remote, psk);
      crypto::wipe(psk);
    } else if (key == "endpoint") {
      std::string endpoint;
      if (_bind.parseEndpoint(value, endpoint)) return fail(ConfigError::endpoint);
      peer->endpoint = endpoint;
    } else if (key == "persistent_keepalive_interval") {
      auto n = tunnel::decimal(value, 65535);
      if (!n) return fail(ConfigError::invalid);
      peer->keepaliveInterval = static_cast<std::uint16_t>(*n);
    } else if (key == "replace_allowed_ips") {
      if (value != "true") return fail(ConfigError::invalid);
      peer->allowed.clear();
    } else if (key == "allowed_ip") {
      auto prefix = net::IpPrefix::parse(value);
      if (!prefix) return fail(ConfigError::invalid);
      peer->allowed.push_back(prefix->masked());
    } else if (key == "remove") {
      if (value != "true") return fail(ConfigError::invalid);
      removePeerLocked(peer);
      peer = nullptr;
    } else if (key == "protocol_version") {
      if (value != "1") return fail(ConfigError::invalid);
    } else if (key == "update_only") {
      if (value != "true") return fail(ConfigError::invalid);
    } else {
      return fail(ConfigError::invalid);
    }
  }
  if (!obf.valid()) return fail(ConfigError::invalid);
  _obf = std::move(obf);
  return {};
}

std::string DeviceCore::ipcGet() const {
  std::lock_guard lock(_mutex);
  std::string out;
  // Keys stay inside the device: "get" never writes private or pre-shared keys.
  out += "listen_port=" + std::to_string(_listenPort) + "\n";
  static const char* names[16] = {"jc", "jmin", "jmax", "s1", "s2", "s3", "s4", "h1",
                                  "h2", "h3",   "h4",   "i1", "i2", "i3", "i4", "i5"};
  for (int i = 0; i < 16; ++i)
    if (!_obf.text[i].empty()) out += std::string(names[i]) + "=" + _obf.text[i] + "\n";
  for (const auto& p : _peers) {
    out += "public_key=" + tunnel::hexEncode(p->keys.remoteStatic) + "\n";
    if (!p->endpoint.empty()) out += "endpoint=" + p->endpoint + "\n";
    out += "last_handshake_time_sec=" + std::to_string(p->lastHandshakeNanos / 1'000'000'000) + "\n";
    out += "last_handshake_time_nsec=" + std::to_string(p->lastHandshakeNanos % 1'000'000'000) + "\n";
    out += "tx_bytes=" + std::to_string(p->txBytes) + "\n";
    out += "rx_bytes=" + std::to_string(p->rxBytes) + "\n";
    out += "persistent_keepalive_interval=" + std::to_string(p->keepaliveInterval) + "\n";
    for (const auto& r : p->allowed) out += "allowed_ip=" + r.toString() + "\n";
    out += "protocol_version=1\n";
  }
  return out;
}

}  // namespace pellix::awg
