// GoogleTest fixtures on the test chat server: the server starts once per
// test program; each test gets a fresh direct route and a session on it,
// signed in as the first test user by SignedInServer. The test program
// links pellixcore and runs inside tests/tools/netns-run.
#pragma once

#include "core/direct_transport.h"
#include "core/route_gate.h"
#include "core/session.h"

#include "chat_server.h"
#include "run_task.h"

#include <QUrl>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace pellix::testing {

class OnTestServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new TestChatServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  void SetUp() override {
    server->reset();
    origin = QUrl(server->origin());
    transport = DirectTransport::create(origin);
    session = std::make_unique<ZulipSession>(RouteGate::direct(transport));
  }

  void TearDown() override {
    session.reset();
    if (transport) transport->close();
  }

  // Signs the session in as the first test user.
  void signIn() {
    runTask(session->discover(origin, RouteMode::direct));
    runTask(session->signIn(server->email(), server->password()));
  }

  // Signs `other` in as the second test user.
  void signInOther(ZulipSession& other) const {
    runTask(other.discover(origin, RouteMode::direct));
    const nlohmann::json second = server->state().at("users").at(1);
    runTask(other.signIn(QString::fromStdString(second.at("email").get<std::string>()),
                         QString::fromStdString(second.at("password").get<std::string>())));
  }

  // Posts a message with this form as the signed-in user, or as the second
  // test user through a session of its own; answers its id.
  qint64 post(Form form, bool asOther = false) const {
    ZulipSession other(RouteGate::direct(transport));
    ZulipSession* by = session.get();
    if (asOther) {
      signInOther(other);
      by = &other;
    }
    ApiCall call;
    call.form = std::move(form);
    return runTask(by->api(QStringLiteral("messages"), std::move(call))).at("id").get<qint64>();
  }

  inline static TestChatServer* server = nullptr;
  QUrl origin;
  std::shared_ptr<DirectTransport> transport;
  std::unique_ptr<ZulipSession> session;
};

class SignedInServer : public OnTestServer {
 protected:
  void SetUp() override {
    OnTestServer::SetUp();
    signIn();
  }
};

}  // namespace pellix::testing
