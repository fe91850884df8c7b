// A session signed in on the test chat server over real TLS, on the direct
// route. For tests that link the test support library.
#pragma once

#include "chat_server.h"
#include "core/direct_transport.h"
#include "core/route_gate.h"
#include "core/session.h"
#include "run_task.h"

#include <QUrl>

#include <memory>

namespace pellix::screens::testing {

// Signs in as the server's own user over `transport`, which the caller keeps
// and closes after the session is gone.
inline std::unique_ptr<ZulipSession> signInOnServer(pellix::testing::TestChatServer& server,
                                                    std::shared_ptr<DirectTransport> transport) {
  const QUrl origin(server.origin());
  auto session = std::make_unique<ZulipSession>(RouteGate::direct(std::move(transport)));
  pellix::testing::runTask(session->discover(origin, RouteMode::direct));
  pellix::testing::runTask(session->signIn(server.email(), server.password()));
  return session;
}

}  // namespace pellix::screens::testing
