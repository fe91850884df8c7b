// A signed-in ZulipSession over the fake gate: REST answers come from a
// table by path, files from a fake transport that serves canned downloads and
// takes uploads in small steps with progress.
#pragma once

#include "core/fault.h"
#include "core/session.h"

#include "fake_gate.h"

#include <run_task.h>

#include <QTimer>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <variant>

namespace pellix::testing {

inline const QUrl kFakeRealm(QStringLiteral("https://chat.example.org"));

// What one download or upload answers: a result or a thrown failure.
using Failure = std::variant<Fault, FileIssue>;

struct FakeFiles final : UploadTransport {
  std::map<QString, FileResult> files;  // by absolute address
  std::vector<QString> downloads;       // addresses asked for, in order
  std::vector<qint64> limits;

  // Each upload takes the next answer (a default success when none is left).
  std::deque<std::variant<nlohmann::json, Failure>> uploadAnswers;
  std::vector<PickedFile> uploads;
  int steps = 4;                         // progress reports per upload
  std::function<void(int step)> onStep;  // runs after each progress report

  QCoro::Task<FileResult> download(QUrl address, QString, qint64 limit, std::shared_ptr<Transfer>) override {
    downloads.push_back(address.toString());
    limits.push_back(limit);
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    const auto found = files.find(address.toString());
    if (found == files.end()) throw FileIssue::missing;
    FileResult copy = found->second;  // QCoro 0.8 moves from what co_return names
    co_return copy;
  }

  QCoro::Task<nlohmann::json> upload(PickedFile file, QString, std::shared_ptr<Transfer> transfer,
                                     Progress onProgress) override {
    uploads.push_back(file);
    bool aborted = false;
    transfer->setAbort([&aborted] { aborted = true; });
    for (int step = 1; step <= steps; ++step) {
      co_await QCoro::sleepFor(std::chrono::milliseconds(2));
      if (aborted) throw FileIssue::cancelled;
      if (onProgress) onProgress(file.size * step / steps);
      if (onStep) onStep(step);
    }
    transfer->clearAbort();
    std::variant<nlohmann::json, Failure> answer =
        nlohmann::json{{"result", "success"},
                       {"url", "/user_uploads/2/ab/k" + std::to_string(uploads.size()) + "/" +
                                   QUrl::toPercentEncoding(file.name).toStdString()}};
    if (!uploadAnswers.empty()) {
      answer = uploadAnswers.front();
      uploadAnswers.pop_front();
    }
    if (const auto* failure = std::get_if<Failure>(&answer)) {
      if (const auto* f = std::get_if<Fault>(failure)) throw *f;
      throw std::get<FileIssue>(*failure);
    }
    co_return std::get<nlohmann::json>(answer);
  }
};

// Answers a REST request by API path ("messages/7"); a missing entry is
// rejected.
struct FakeApi {
  std::map<QString, std::variant<nlohmann::json, Fault>> answers;
};

inline nlohmann::json fakeAnswer(const FakeApi& api, const lt::GateRequest& request) {
  if (request.path == u"server_settings") {
    return nlohmann::json{{"result", "success"},
                          {"realm_url", kFakeRealm.toString().toStdString()},
                          {"email_auth_enabled", true},
                          {"authentication_methods", {{"password", true}}}};
  }
  if (request.path == u"fetch_api_key")
    return nlohmann::json{{"result", "success"}, {"email", "me@example.org"}, {"api_key", "key"}};
  if (request.path == u"users/me") return nlohmann::json{{"result", "success"}, {"user_id", 3}, {"full_name", "Me"}};
  const auto found = api.answers.find(request.path);
  if (found == api.answers.end()) throw Fault::rejected;
  if (const auto* fault = std::get_if<Fault>(&found->second)) throw *fault;
  return std::get<nlohmann::json>(found->second);
}

// Requests go through the fake gate (its log has them), files to `files`.
struct FakeSession {
  std::shared_ptr<FakeFiles> files = std::make_shared<FakeFiles>();
  std::shared_ptr<FakeApi> api = std::make_shared<FakeApi>();
  lt::FakeGate gate{lt::FakeGate::SignIn::byResponder};
  std::unique_ptr<ZulipSession> session;

  FakeSession() {
    gate.setPause(std::chrono::milliseconds(1));
    gate.setResponder([state = api](const lt::GateRequest& request) { return fakeAnswer(*state, request); });
    RouteGate::Routes routes = gate.gate().routes();
    routes.files = files;
    session = std::make_unique<ZulipSession>(RouteGate(std::move(routes)));
    runTask(session->discover(kFakeRealm, RouteMode::direct));
    runTask(session->signIn(QStringLiteral("me@example.org"), QStringLiteral("secret")));
  }
};

}  // namespace pellix::testing
