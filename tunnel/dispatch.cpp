/*
 * Picks the operation by comparing the request's `op` with fixed words and hands the whole call
 * on. File operations and "inspect" come first because they work without `call.id`; the rest need
 * one. "close" and "send" look the tunnel up in the shared registry, and an unknown operation ends
 * as "unavailable".
 */
#include "dispatch.h"

#include "open.h"
#include "profile/profile.h"
#include "registries.h"
#include "relay.h"
#include "transfers.h"

namespace pellix::tunnel {

Result dispatch(const Call& call) {
  // Operations that name their tunnel themselves, or none.
  if (call.op == "upload") return sendFile(call);
  if (call.op == "uploadProgress") return uploadProgress(call);
  if (call.op == "cancelFile") return cancelFile(call);
  if (call.op == "inspect") {
    profile::ProfileResult parsed = profile::parseProfile(call.profile);
    return parsed.ok() ? Result{} : Result::failure(parsed.error);
  }

  if (call.id.empty()) return Result::failure("unavailable");
  if (call.op == "open") return openTunnel(call);
  if (call.op == "close") {
    // Out of the registry first, then closed outside its lock.
    if (auto tunnel = tunnels().remove(call.id)) closeTunnel(*tunnel);
    return {};
  }
  if (call.op == "send") {
    auto tunnel = tunnels().use(call.id);
    if (!tunnel) return Result::failure("unavailable");
    auto scope = (*tunnel)->root->child(sendLimit(**tunnel, call));
    return relay(**tunnel, scope, call);
  }
  return Result::failure("unavailable");
}

}  // namespace pellix::tunnel
