// Helpers of the screen tests: an in-memory secure store, a retry timer the
// test fires by hand, a scripted chat server on the direct route, and a kit
// that records every build and tear-down step.
#pragma once

#include "core/fault.h"
#include "core/form.h"
#include "core/local_lab.h"
#include "core/secure_store.h"
#include "screens/retry_timer.h"
#include "screens/session_kit.h"

#include "harness/memory_store.h"
#include "harness/waits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <optional>
#include <vector>

namespace pellix::screens::testing {

// The retry timer under the test's own clock: it only records.
class ManualTimer : public RetryTimer {
 public:
  // Kept outside the timer so a test can still read it when the timer belongs to the code under
  // test. It must outlive the timer.
  struct Log {
    std::vector<int> delays;  // seconds, one per start
    int cancels = 0;
  };
  explicit ManualTimer(Log* log) : _log(log) {}
  // A second start replaces the pending shot without counting a cancel: delays of 5 and then 10
  // leave {5, 10} in the log, and only the second callback can fire.
  void start(std::chrono::seconds delay, std::function<void()> fire) override {
    _log->delays.push_back(static_cast<int>(delay.count()));
    _fire = std::move(fire);
  }
  // Counts every call, even with nothing pending.
  void cancel() override {
    ++_log->cancels;
    _fire = {};
  }
  bool pending() const override { return static_cast<bool>(_fire); }
  // The clock reaches the pending shot.
  void fire() {
    // The callback is taken out before it runs, so it may call start again: the new shot lands in
    // _fire without destroying the function being executed.
    auto f = std::move(_fire);
    if (f) f();
  }

 private:
  Log* _log;
  std::function<void()> _fire;
};

// Answers discovery, sign-in and the own user like a chat server does.
struct ScriptedServer {
  // While set, each discovery throws this fault; resetting it lets the next one succeed.
  std::optional<Fault> discoverFault;
  // Changes only what discovery reports; the key request does not look at it.
  bool passwordLogin = true;
  QString password = QStringLiteral("secret");
  // Failed discoveries count too.
  int discoveries = 0;
  QStringList paths;

  // The operation holds a pointer to this server, which must stay in place while a gate uses it.
  // The lambda only forwards to answer, whose coroutine keeps its own address and form. The third
  // argument is ignored.
  RouteOperation operation() {
    return [this](QUrl address, std::optional<Form> form, std::optional<QString>) -> QCoro::Task<nlohmann::json> {
      return answer(std::move(address), std::move(form));
    };
  }

  QCoro::Task<nlohmann::json> answer(QUrl address, std::optional<Form> form) {
    const QString path = address.path();
    paths.push_back(path);
    // Matching by ending accepts any prefix before the endpoint.
    if (path.endsWith(u"/server_settings")) {
      ++discoveries;
      if (discoverFault) throw *discoverFault;
      QUrl origin = address;
      origin.setPath(QString());
      co_return nlohmann::json{{"result", "success"},
                               {"realm_url", origin.toString().toStdString()},
                               {"email_auth_enabled", passwordLogin},
                               {"authentication_methods", {{"password", passwordLogin}}}};
    }
    if (path.endsWith(u"/fetch_api_key")) {
      // Without a form the password stays empty and fails against the default "secret". The user
      // name is not checked, only echoed as the email, and a repeated key takes its last value.
      QString user, pass;
      if (form)
        for (const auto& [k, v] : *form) {
          if (k == u"username") user = v;
          if (k == u"password") pass = v;
        }
      if (pass != password) throw Fault::login;
      co_return nlohmann::json{{"result", "success"}, {"email", user.toStdString()}, {"api_key", "abc123"}};
    }
    if (path.endsWith(u"/users/me"))
      co_return nlohmann::json{{"result", "success"}, {"user_id", 7}, {"full_name", "Ирина Тестова"}};
    // Any other path fails at once, after being recorded in paths.
    throw Fault::rejected;
  }
};

// A kit that records its steps; the direct route talks to `server` (the real
// transport is still made and closed).
class RecordingKit : public SessionKit {
 public:
  using SessionKit::SessionKit;
  QStringList steps;
  // Not owned. Left null, gates come from the base class.
  ScriptedServer* server = nullptr;

  // Like the other overrides, it records the step before calling the base, so a step that throws
  // is still in the list.
  std::shared_ptr<DirectTransport> makeTransport(const QUrl& uri) override {
    steps << QStringLiteral("transport");
    return SessionKit::makeTransport(uri);
  }
  std::shared_ptr<TunnelSession> makeTunnel(const QUrl& uri) override {
    steps << QStringLiteral("tunnel");
    return SessionKit::makeTunnel(uri);
  }
  RouteGate makeGate(const Attempt& attempt) override {
    steps << QStringLiteral("gate");
    // Only an attempt with a direct transport gets the scripted answers; one without it goes to
    // the base gate even when server is set.
    if (server && attempt.transport) return RouteGate::demo(server->operation());
    return SessionKit::makeGate(attempt);
  }
  std::unique_ptr<ZulipSession> makeSession(RouteGate gate) override {
    steps << QStringLiteral("session");
    return SessionKit::makeSession(std::move(gate));
  }
  // A plain function that passes the base's task on, so the step is recorded at the call and not
  // when the task is awaited.
  QCoro::Task<std::unique_ptr<DesktopAlerts>> makeAlerts(ZulipSession& session) override {
    steps << QStringLiteral("alerts");
    return SessionKit::makeAlerts(session);
  }
  std::unique_ptr<LiveChats> makeLive(ZulipSession& session, DesktopAlerts* alerts) override {
    steps << QStringLiteral("live");
    return SessionKit::makeLive(session, alerts);
  }
  std::unique_ptr<PushClient> makePush(LiveChats& live) override {
    steps << QStringLiteral("push");
    return SessionKit::makePush(live);
  }
  void disposePush(PushClient& push) override {
    steps << QStringLiteral("dispose push");
    SessionKit::disposePush(push);
  }
  QCoro::Task<bool> restore(ZulipSession& session) override {
    steps << QStringLiteral("restore");
    return SessionKit::restore(session);
  }
  QCoro::Task<> forget(QUrl origin, RouteMode mode) override {
    steps << QStringLiteral("forget");
    return SessionKit::forget(std::move(origin), mode);
  }
  void clearSession(ZulipSession& session) override {
    steps << QStringLiteral("clear");
    SessionKit::clearSession(session);
  }
  // Marks the request to stop, not its completion, so later steps can appear while the task is
  // still running.
  QCoro::Task<> stopLive(LiveChats& live) override {
    steps << QStringLiteral("stop live");
    return SessionKit::stopLive(live);
  }
  void closeTransport(DirectTransport& transport) override {
    steps << QStringLiteral("close transport");
    SessionKit::closeTransport(transport);
  }
};

}  // namespace pellix::screens::testing
