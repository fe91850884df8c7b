// Fakes for tests of the tunnel session and the screens over it: a scripted
// tunnel library and an in-memory secure store whose writes can fail.
#pragma once

#include "core/awg_binding.h"
#include "core/awg_tunnel.h"
#include "core/secure_store.h"

#include <QHash>
#include <QTimer>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pellix::testing {

// Answers like the tunnel library would, after a short delay per operation,
// and decodes the replies as the binding does.
class ScriptedAwg : public AwgNative {
 public:
  using Json = nlohmann::json;

  std::vector<Json> requests;                   // every call, in order
  std::function<Json(const Json&)> answer;      // the reply; "{}" when unset
  std::function<FileResult(const Json&)> file;  // a download's result; may throw FileIssue
  std::map<std::string, int> delayMs;           // per op ("download" for files); 5 ms otherwise

  QCoro::Task<Json> call(Json request) override {
    requests.push_back(request);
    const std::string op = request.value("op", "");
    co_await QCoro::sleepFor(std::chrono::milliseconds(delay(op)));
    Json reply = answer ? answer(request) : Json::object();
    co_return decodeAwgResponse(op, std::move(reply));
  }

  QCoro::Task<FileResult> download(Json request) override {
    request["op"] = "download";
    requests.push_back(request);
    co_await QCoro::sleepFor(std::chrono::milliseconds(delay("download")));
    if (!file) throw FileIssue::offline;
    co_return file(request);
  }

  // How many calls had this op.
  int count(const std::string& op) const {
    int n = 0;
    for (const Json& r : requests) n += r.value("op", "") == op;
    return n;
  }
  // The last call with this op (a null value when none).
  Json last(const std::string& op) const {
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if (it->value("op", "") == op) return *it;
    }
    return Json();
  }

 private:
  int delay(const std::string& op) const {
    const auto it = delayMs.find(op);
    return it == delayMs.end() ? 5 : it->second;
  }
};

// Values in memory; `failWrites` makes that many next writes fail like a
// locked keyring, `failing` every operation.
class MemoryStore : public SecureStore {
 public:
  QHash<QString, QString> values;
  int failWrites = 0;
  bool failing = false;
  int writes = 0;

  QCoro::Task<std::optional<QString>> read(QString key) override {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (failing) throw SecureStoreError(7, "locked");
    if (!values.contains(key)) co_return std::nullopt;
    co_return values.value(key);
  }
  QCoro::Task<> write(QString key, QString value) override {
    ++writes;
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (failing) throw SecureStoreError(7, "locked");
    if (failWrites > 0) {
      --failWrites;
      throw SecureStoreError(7, "locked");
    }
    values.insert(key, value);
  }
  QCoro::Task<> remove(QString key) override {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (failing) throw SecureStoreError(7, "locked");
    values.remove(key);
  }
};

// A clock the test moves by hand.
struct ManualClock {
  QDateTime now = QDateTime(QDate(2025, 3, 1), QTime(14, 5, 0));
  AwgTunnel::Clock clock() {
    return [this] { return now; };
  }
};

}  // namespace pellix::testing
