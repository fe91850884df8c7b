/*
 * Runs two method channels of one name over the two ends of a message bus and checks how each call
 * ends: with a value, an error or not implemented. Messages wait for the Qt event loop, so an
 * invoked method reaches its handler only once something runs that loop. The fixture's helper does
 * so by blocking until the reply is in, and main creates the application object before any test
 * starts. Handlers answer through a shared result slot, and how long that slot lives decides the
 * reply when nobody answers.
 */
#include "engine/method_channel.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

using namespace pellix::engine;

namespace {

class Channel : public ::testing::Test {
 protected:
  MessageBus bus;
  // The bus is declared first, so both channels are destroyed before it; a channel takes its
  // handler off the bus as it goes.
  MethodChannel host{bus.host(), "dev.pellix/test"};
  MethodChannel app{bus.app(), "dev.pellix/test"};

  Reply call(MethodChannel& from, std::string method, Value args = {}) {
    return QCoro::waitFor(from.invokeMethod(std::move(method), std::move(args)));
  }
};

}  // namespace

TEST_F(Channel, RepliesArriveAsValueErrorOrNotImplemented) {
  host.setMethodCallHandler([](const MethodCall& c, std::shared_ptr<MethodResult> r) {
    if (c.method == "echo")
      r->success(c.arguments);
    else if (c.method == "fail")
      r->error("startup", "Windows startup setting unavailable", std::int32_t(7));
    else
      r->notImplemented();
  });

  Reply ok = call(app, "echo", Map{{"tag", "abc"}});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value, Value(Map{{"tag", "abc"}}));

  Reply err = call(app, "fail");
  ASSERT_TRUE(err.isError());
  EXPECT_EQ(err.error, (MethodError{"startup", "Windows startup setting unavailable", std::int32_t(7)}));

  EXPECT_TRUE(call(app, "token").isNotImplemented());
}

TEST_F(Channel, WorksInBothDirectionsAndWithoutWaiting) {
  std::vector<std::string> seen;
  app.setMethodCallHandler([&](const MethodCall& c, std::shared_ptr<MethodResult> r) {
    // asString() gives null for a value that isn't a string, so the text is read only after that
    // check and a call without arguments is logged as "null".
    seen.push_back(c.method + ":" + (c.arguments.asString() ? *c.arguments.asString() : "null"));
    r->success();
  });
  host.invokeMethod("opened", "AAAAAAAAAAAAAAAA", {});
  host.invokeMethod("changed", Value(), {});
  EXPECT_TRUE(seen.empty()) << "delivery waits for the event loop";
  // Waiting for "ping" runs the loop, which also delivers the two calls queued before it; the
  // order in seen shows they were not overtaken.
  EXPECT_TRUE(call(host, "ping").ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"opened:AAAAAAAAAAAAAAAA", "changed:null", "ping:null"}));
}

TEST_F(Channel, NoHandlerAnswersNotImplemented) {
  EXPECT_TRUE(call(app, "status").isNotImplemented());
  host.setMethodCallHandler([](const MethodCall&, std::shared_ptr<MethodResult> r) { r->success(true); });
  EXPECT_TRUE(call(app, "status").ok());
  // An empty handler unregisters, which puts the channel back in its first state.
  host.setMethodCallHandler({});
  EXPECT_TRUE(call(app, "status").isNotImplemented());
  {
    MethodChannel other(bus.app(), "dev.pellix/other");
    other.setMethodCallHandler([](const MethodCall&, std::shared_ptr<MethodResult> r) { r->success(); });
  }
  EXPECT_FALSE(bus.app().hasHandler("dev.pellix/other")) << "a destroyed channel removes its handler";

  // Replacing a channel object: the old one going away leaves the new handler.
  auto old = std::make_unique<MethodChannel>(bus.host(), "dev.pellix/desktop");
  old->setMethodCallHandler([](const MethodCall&, std::shared_ptr<MethodResult> r) { r->success("old"); });
  auto replacement = std::make_unique<MethodChannel>(bus.host(), "dev.pellix/desktop");
  replacement->setMethodCallHandler([](const MethodCall&, std::shared_ptr<MethodResult> r) { r->success("new"); });
  // The old channel dies after the new one took over the same name. Removal by name alone would
  // drop the new handler too, and the call below would come back not implemented.
  old.reset();
  MethodChannel desktop(bus.app(), "dev.pellix/desktop");
  EXPECT_EQ(QCoro::waitFor(desktop.invokeMethod("status")).value, Value("new"));
}

TEST_F(Channel, HandlersAnswerExactlyOnce) {
  // Holds the slot beyond the handler's return. Without this reference the "later" call would end
  // like "dropped", before the timer fires. The timer may capture the local by reference because
  // the test is still waiting for that reply when it runs.
  std::shared_ptr<MethodResult> kept;
  host.setMethodCallHandler([&](const MethodCall& c, std::shared_ptr<MethodResult> r) {
    if (c.method == "twice") {
      r->success(std::int32_t(1));
      r->success(std::int32_t(2));
      r->error("x", "y");
      EXPECT_TRUE(r->answered());
    } else if (c.method == "later") {
      kept = r;
      QTimer::singleShot(10, [&] {
        kept->success("late");
        kept.reset();
      });
    }
    // "dropped": the slot goes away unanswered.
  });

  Reply twice = call(app, "twice");
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice.value, Value(std::int32_t(1)));

  Reply later = call(app, "later");
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later.value, Value("late"));

  EXPECT_TRUE(call(app, "dropped").isNotImplemented());
}

TEST_F(Channel, MalformedMessagesGetTheEmptyReply) {
  bool called = false;
  host.setMethodCallHandler([&](const MethodCall&, std::shared_ptr<MethodResult> r) {
    called = true;
    r->success();
  });
  // Optional, so that an empty answer can be told from no answer yet; the loop below ends only
  // when the callback has run.
  std::optional<Bytes> answer;
  // A string tag and a length of 5 with just one byte behind them: the method name can't be read,
  // so no handler may run.
  bus.app().send("dev.pellix/test", Bytes{0x07, 0x05, 'a'}, [&](Bytes b) { answer = std::move(b); });
  while (!answer) QCoreApplication::processEvents();
  EXPECT_TRUE(answer->empty());
  EXPECT_FALSE(called);

  // A garbage reply reaches the caller as not implemented.
  bus.host().setMessageHandler("dev.pellix/raw", [](Bytes, Messenger::ReplyFn reply) { reply({0x09}); });
  MethodChannel raw(bus.app(), "dev.pellix/raw");
  EXPECT_TRUE(QCoro::waitFor(raw.invokeMethod("x")).isNotImplemented());
}

int main(int argc, char** argv) {
  QCoreApplication qapp(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
