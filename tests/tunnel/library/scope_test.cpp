// Scopes with an idle limit: they end on silence, not on age.
#include <gtest/gtest.h>

#include <thread>

#include "scope.h"

namespace pellix::tunnel {
namespace {

using namespace std::chrono_literals;

bool endsWithin(const std::shared_ptr<Scope>& scope, Clock::duration limit) {
  for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(5ms))
    if (scope->ended()) return true;
  return scope->ended();
}

TEST(Scope, IdleLimitCountsFromTheLastTouch) {
  auto root = Scope::makeRoot();
  auto scope = root->idleChild(300ms);
  // Touched well within the limit for three times its length.
  for (auto end = Clock::now() + 900ms; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
    ASSERT_FALSE(scope->ended());
    scope->touch();
  }
  EXPECT_TRUE(endsWithin(scope, 2s));
  EXPECT_TRUE(scope->timedOut());
}

TEST(Scope, IdleScopeEndsWithItsParent) {
  auto root = Scope::makeRoot();
  auto scope = root->idleChild(10s);
  auto inner = scope->child();
  root->cancel();
  EXPECT_TRUE(scope->ended());
  EXPECT_TRUE(inner->ended());
  EXPECT_FALSE(scope->timedOut());
  // A scope dropped while its timer is pending leaves nothing to fire.
  auto dropped = Scope::makeRoot()->idleChild(50ms);
  dropped.reset();
  std::this_thread::sleep_for(100ms);
}

}  // namespace
}  // namespace pellix::tunnel
