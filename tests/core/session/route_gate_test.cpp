// The gate's three shapes: which route carries a request, and how a tunnel
// that changed while a request ran turns its answer into vpnRequired.
#include "core/route_gate.h"

#include "fake_gate.h"
#include "run_task.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

namespace pellix {
namespace {

using lt::FakeGate;
using lt::GateRequest;
using nlohmann::json;
using testing::runTask;
using testing::thrownBy;
using namespace std::chrono_literals;

// A scripted tunnel whose public fields are both switches and counters. The test and the gate hold
// the same object through a shared_ptr, so a test can change a field between calls, or even during
// one, and read afterwards what the gate did.
class FakeTunnel final : public TunnelRoute {
 public:
  QCoro::Task<> ensureReady() override {
    ++readied;
    if (openFault) throw *openFault;
    co_return;
  }
  bool verified() const override { return isVerified; }
  quint64 generation() const override { return gen; }

  QCoro::Task<json> send(QUrl address, QString method, std::optional<Form> form,
                         std::optional<QString> authorization) override {
    methods.push_back(method);
    (void)address;
    (void)form;
    (void)authorization;
    // The pause makes the call really suspend, so `duringSend` runs while the gate is waiting for
    // its answer. The hook comes before the throw below, so one request can both lose its tunnel
    // and fail.
    co_await QCoro::sleepFor(10ms);
    if (duringSend) duringSend();
    if (sendFault) throw *sendFault;
    co_return json{{"result", "success"}};
  }

  QCoro::Task<FileResult> download(QUrl, QString, qint64, std::shared_ptr<Transfer>) override {
    ++downloads;
    co_await QCoro::sleepFor(10ms);
    if (duringSend) duringSend();
    co_return FileResult{QByteArray("abc"), QStringLiteral("text/plain")};
  }

  // Unlike the other two operations this one neither pauses nor calls `duringSend`, so it cannot
  // stand in for a tunnel that changes during an upload.
  QCoro::Task<json> upload(PickedFile, QString, std::shared_ptr<Transfer>, Progress) override {
    ++uploads;
    co_return json{{"result", "success"}};
  }

  bool isVerified = true;
  // Raising this stands for a replaced tunnel. The gate must judge an answer by whether the number
  // moved during the request, not by its value.
  quint64 gen = 1;
  std::optional<Fault> openFault;
  std::optional<Fault> sendFault;
  std::function<void()> duringSend;
  std::vector<QString> methods;
  int readied = 0;
  int downloads = 0;
  int uploads = 0;
};

const QUrl kAddress(QStringLiteral("https://chat.example.org/api/v1/users"));

TEST(RouteGate, TunnelShape) {
  auto tunnel = std::make_shared<FakeTunnel>();
  RouteGate gate = RouteGate::tunnel(tunnel);

  // A request still marked direct cannot leave the tunnel route.
  EXPECT_EQ(thrownBy<Fault>(gate.call(RouteMode::direct, kAddress, {})), Fault::vpnRequired);
  EXPECT_EQ(thrownBy<Fault>(gate.file(RouteMode::direct, kAddress, {}, 10, std::make_shared<Transfer>())),
            Fault::unavailable);

  GateCall post;
  post.form = Form{};
  GateCall patch;
  patch.edit = true;
  GateCall remove;
  remove.remove = true;
  remove.edit = true;
  // No flags give GET and a form gives POST. The last call sets both `remove` and `edit` and must
  // come out as DELETE, so `remove` outranks `edit`.
  for (const GateCall& args : {GateCall{}, post, patch, remove}) runTask(gate.call(RouteMode::amnezia, kAddress, args));
  EXPECT_EQ(tunnel->methods, (std::vector<QString>{QStringLiteral("GET"), QStringLiteral("POST"),
                                                   QStringLiteral("PATCH"), QStringLiteral("DELETE")}));
  // Four, not six: the two direct requests above were refused without opening the tunnel.
  EXPECT_EQ(tunnel->readied, 4);

  // The tunnel's own open failure passes unchanged; an unverified one is vpnRequired.
  tunnel->openFault = Fault::handshake;
  EXPECT_EQ(thrownBy<Fault>(gate.call(RouteMode::amnezia, kAddress, {})), Fault::handshake);
  tunnel->openFault.reset();
  tunnel->isVerified = false;
  EXPECT_EQ(thrownBy<Fault>(gate.call(RouteMode::amnezia, kAddress, {})), Fault::vpnRequired);
  // Still the four sends from the loop, so both failures came before anything was handed to the
  // tunnel.
  EXPECT_EQ(tunnel->methods.size(), 4u);
}

TEST(RouteGate, TunnelThatChangesMeanwhile) {
  auto tunnel = std::make_shared<FakeTunnel>();
  RouteGate gate = RouteGate::tunnel(tunnel);
  tunnel->duringSend = [&] { ++tunnel->gen; };
  EXPECT_EQ(thrownBy<Fault>(gate.call(RouteMode::amnezia, kAddress, {})), Fault::vpnRequired);
  // The request's own failure means nothing once the tunnel was replaced.
  tunnel->sendFault = Fault::unavailable;
  EXPECT_EQ(thrownBy<Fault>(gate.call(RouteMode::amnezia, kAddress, {})), Fault::vpnRequired);
  tunnel->duringSend = nullptr;
  // The generation is 3 by now, after two increments, but it holds still during this call. So the
  // fault scripted above, still set, comes through unchanged.
  EXPECT_EQ(thrownBy<Fault>(gate.call(RouteMode::amnezia, kAddress, {})), Fault::unavailable);

  // The generation stays the same here. Losing verification alone must be enough to discard a
  // finished download.
  tunnel->duringSend = [&] { tunnel->isVerified = false; };
  EXPECT_EQ(thrownBy<Fault>(gate.file(RouteMode::amnezia, kAddress, {}, 10, std::make_shared<Transfer>())),
            Fault::vpnRequired);
  tunnel->duringSend = nullptr;
  tunnel->isVerified = true;
  // `sendFault` is still set, but `download` does not look at it, so restoring the two other
  // fields is enough for success.
  EXPECT_EQ(runTask(gate.file(RouteMode::amnezia, kAddress, {}, 10, std::make_shared<Transfer>())).bytes, "abc");
}

TEST(RouteGate, CancelledTransfersGoNowhere) {
  auto tunnel = std::make_shared<FakeTunnel>();
  RouteGate gate = RouteGate::tunnel(tunnel);
  auto transfer = std::make_shared<Transfer>();
  transfer->cancel();
  EXPECT_EQ(thrownBy<FileIssue>(gate.file(RouteMode::amnezia, kAddress, {}, 10, transfer)), FileIssue::cancelled);
  EXPECT_EQ(thrownBy<FileIssue>(gate.upload(RouteMode::amnezia, PickedFile{}, {}, transfer, {})), FileIssue::cancelled);
  // Cancellation is noticed before the tunnel is even asked to get ready, so a cancelled transfer
  // does not cause a connection.
  EXPECT_EQ(tunnel->readied, 0);
  EXPECT_EQ(tunnel->downloads + tunnel->uploads, 0);
}

TEST(RouteGate, DemoAndDirectShapes) {
  FakeGate gate(FakeGate::SignIn::byResponder);
  gate.setResponder([](const GateRequest&) { return json{{"result", "success"}}; });
  // The demo gate gets a single operation, the exchange. That is why a removal and an upload end
  // in `unavailable` below, while the tunnel mode ends in `vpnRequired`.
  RouteGate demo = RouteGate::demo(gate.gate().routes().exchange);
  runTask(demo.call(RouteMode::direct, kAddress, {}));
  GateCall remove;
  remove.remove = true;
  EXPECT_EQ(thrownBy<Fault>(demo.call(RouteMode::direct, kAddress, remove)), Fault::unavailable);
  EXPECT_EQ(thrownBy<Fault>(demo.call(RouteMode::amnezia, kAddress, {})), Fault::vpnRequired);
  EXPECT_EQ(thrownBy<Fault>(demo.upload(RouteMode::direct, PickedFile{}, {}, std::make_shared<Transfer>(), {})),
            Fault::unavailable);
  // One request reached the responder, the plain call. The three refused ones never got that far.
  EXPECT_EQ(gate.log().size(), 1u);
}

}  // namespace
}  // namespace pellix
