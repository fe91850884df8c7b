/*
 * Opens a tunnel for one request in stages, each of which can end the call with a one-word
 * failure. The origin, TLS settings and profile are settled first, then at most two gateway
 * addresses are chosen, so nothing starts on input that was refused. Each attempt gets a fresh
 * Tunnel and one probe, and the probe's answer must name the same origin. When the probe fails,
 * the link's counters are read before the tunnel is closed to pick a more exact word. Only a
 * tunnel that passed enters the shared registry.
 */
#include "open.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base64.h"
#include "link.h"
#include "profile/profile.h"
#include "registries.h"
#include "relay.h"
#include "wipe.h"

namespace pellix::tunnel {

// An empty error means that both origin and tls are set, so callers need to test error alone.
RealmTls realmTLS(const std::string& originText, const std::string& ca) {
  RealmTls out;
  auto origin = parseOrigin(originText);
  if (!origin) {
    out.error = "realmMismatch";
    return out;
  }
  out.origin = *origin;
  if (ca.empty()) {
    out.tls = http::TlsConfig::system();
  } else {
    // The comparison uses the text as received, not the parsed origin.
    if (originText != kLabOrigin) {
      out.error = "certificate";
      return out;
    }
    auto der = base64DecodeStrict(ca);
    if (der) out.tls = http::TlsConfig::onlyRoot(*der);
    // tls is still null both when the Base64 is bad and when onlyRoot yields nothing, so one check
    // covers both.
    if (!out.tls) {
      out.error = "certificate";
      return out;
    }
  }
  if (!out.tls) out.error = "unavailable";
  return out;
}

std::vector<net::IpAddress> lookupGateway(const std::string& hostText, std::chrono::milliseconds limit) {
  std::string host = hostText;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (auto literal = net::IpAddress::parse(host)) return {*literal};

  // The system resolver has no time limit of its own: ask on a thread and
  // stop waiting after `limit`.
  struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::vector<net::IpAddress> found;
  };
  // Shared with the detached thread, which may outlive this call after a timeout and still write
  // its late answer here.
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host] {
    // Resolve before taking the lock: wait_for must get the mutex back to return, so a lock held
    // here would defeat the limit.
    std::vector<net::IpAddress> found = systemResolve(host);
    std::lock_guard lock(lookup->mutex);
    lookup->found = std::move(found);
    lookup->finished = true;
    lookup->done.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mutex);
  // The predicate covers spurious wake-ups and a thread that finished before the wait began.
  if (!lookup->done.wait_for(lock, limit, [&] { return lookup->finished; })) return {};
  return lookup->found;
}

// The first usable address keeps slot 0, and the first of the other family takes slot 1 even from
// an earlier address. For two IPv4 addresses A and B followed by an IPv6 address C, the slots go
// from A to A, B and end as A, C.
std::vector<net::IpAddress> candidates(const std::vector<net::IpAddress>& addresses) {
  std::vector<net::IpAddress> slots;
  for (const net::IpAddress& raw : addresses) {
    net::IpAddress a = raw.unmapped();
    if (a.family == 0 || a.isUnspecified() || a.isMulticast()) continue;
    if (slots.empty()) {
      slots.push_back(a);
    } else if (a.family != slots[0].family) {
      if (slots.size() == 2)
        slots[1] = a;
      else
        slots.push_back(a);
      break;
    } else if (slots.size() == 1 && !(a == slots[0])) {
      slots.push_back(a);
    }
  }
  // The repeat lets openTunnel try the same address a second time.
  if (slots.size() == 1) slots.push_back(slots[0]);
  return slots;
}

// A time of zero means no handshake yet, so the first digit must be 1 to 9. The key counts only at
// the start of a line.
bool handshakeCompleted(const std::string& state) {
  constexpr std::string_view key = "last_handshake_time_sec=";
  std::size_t at = state.find("\n" + std::string(key));
  std::size_t value;
  if (at != std::string::npos)
    value = at + 1 + key.size();
  else if (state.compare(0, key.size(), key) == 0)
    value = key.size();
  else
    return false;
  return value < state.size() && state[value] >= '1' && state[value] <= '9';
}

std::string connectionFailure(const Tunnel& tunnel) {
  if (tunnel.resolved.load()) return "tunnelServer";
  GatewayCounters c = tunnel.link ? tunnel.link->counters() : GatewayCounters{};
  // Bytes came back, so the gateway's address works: a finished handshake leaves name resolution
  // to blame, an unfinished one gives "unconfirmed".
  if (c.received > 0) return tunnel.link && tunnel.link->handshakeDone() ? "dns" : "unconfirmed";
  if (c.issue.empty() && c.sent > 0 && c.sentBatch) return "handshake";
  return "gateway";
}

std::string judgeSettings(const Result& answer, const std::string& origin) {
  if (answer.status >= 500) return "tunnelServer";
  if (answer.status == 429) return "rate";
  if (answer.status != 200) return "realmMismatch";
  // With exceptions turned off, bad JSON comes back as a discarded value, tested next.
  auto settings = nlohmann::json::parse(answer.body, nullptr, false);
  if (settings.is_discarded() || !settings.is_object()) return "realmMismatch";
  auto result = settings.find("result");
  if (result == settings.end() || *result != "success") return "realmMismatch";
  auto realm = settings.find("realm_url");
  if (realm == settings.end() || !realm->is_string()) return "realmMismatch";
  std::string url = realm->get<std::string>();
  if (!url.empty() && url.back() == '/') url.pop_back();
  if (url != origin) return "realmMismatch";
  auto incompatible = settings.find("is_incompatible");
  // A missing field passes; a present one must be exactly false.
  if (incompatible != settings.end() && *incompatible != false) return "realmMismatch";
  return {};
}

namespace {

// Runs the probe through a fresh tunnel; the watchdog ends it early when
// the gateway has sent nothing back after 8 seconds.
Result probe(const std::shared_ptr<Tunnel>& tunnel) {
  auto scope = tunnel->root->child(std::chrono::seconds(20));
  // Weak pointers keep the timer from prolonging the life of a tunnel or scope that is already
  // done with.
  std::weak_ptr<Scope> weakScope = scope;
  std::weak_ptr<Tunnel> weakTunnel = tunnel;
  auto watchdog = timer::at(Clock::now() + std::chrono::seconds(8), [weakScope, weakTunnel] {
    auto t = weakTunnel.lock();
    auto s = weakScope.lock();
    if (t && s && t->link && t->link->counters().received == 0) s->cancel();
  });
  Call request;
  request.method = "GET";
  request.url = tunnel->origin.text + "/api/v1/server_settings";
  Result answer = relay(*tunnel, scope, request);
  timer::cancel(watchdog);
  return answer;
}

}  // namespace

Result openTunnel(const Call& call) {
  // Never touch a live tunnel's session: refuse a taken id before anything starts.
  if (tunnels().contains(call.id)) return Result::failure("unavailable");

  RealmTls realm = realmTLS(call.origin, call.ca);
  if (!realm.error.empty()) return Result::failure(realm.error);
  profile::ProfileResult parsed = profile::parseProfile(call.profile);
  if (!parsed.ok()) return Result::failure(parsed.error);

  std::vector<net::IpAddress> slots = candidates(lookupGateway(parsed.profile.host));
  if (slots.empty()) return Result::failure("endpoint");

  std::vector<GatewayAttempt> attempts;
  for (std::size_t slot = 0; slot < slots.size(); ++slot) {
    auto tunnel = std::make_shared<Tunnel>();
    tunnel->origin = realm.origin;
    std::string word = start(*tunnel, realm.tls, parsed.profile, slots[slot]);
    Result answer;
    if (word.empty()) {
      answer = probe(tunnel);
      word = answer.error;
      // These two words are too vague to act on, so the link's counters decide; other errors from
      // the probe stay as they are.
      if (word == "unavailable" || word == "dns") word = connectionFailure(*tunnel);
    }
    if (word.empty()) {
      word = judgeSettings(answer, realm.origin.text);
      if (!word.empty()) {
        closeTunnel(*tunnel);
        return Result::failure(word);
      }
      // The id was free at the start, but another call may have taken it during the probe, so add
      // has the last word.
      if (!tunnels().add(call.id, tunnel)) {
        closeTunnel(*tunnel);
        return Result::failure("unavailable");
      }
      return answer;
    }

    if (tunnel->hasGateway && tunnel->link) {
      GatewayCounters c = tunnel->link->counters();
      attempts.push_back({c.family, c.sent, c.received, c.issue});
    }
    closeTunnel(*tunnel);
    bool retry = word == "handshake" || word == "gateway" || word == "unconfirmed";
    if (!retry || slot + 1 == slots.size()) return Result::failure(word, std::move(attempts));
    // The same address is worth a second try only after "handshake". With one address in both
    // slots, "gateway" or "unconfirmed" ends here after the first attempt.
    if (word != "handshake" && slots[slot + 1] == slots[slot]) return Result::failure(word, std::move(attempts));
  }
  return Result::failure("unavailable", std::move(attempts));
}

}  // namespace pellix::tunnel
