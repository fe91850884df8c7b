// Stand-ins for the reader worker that misbehave in one way each, so the app
// side can be tested against hangs, crashes and garbage without any switch in
// the real worker.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main() {
#if defined(FAKE_HANG)
  std::this_thread::sleep_for(std::chrono::hours(1));
#elif defined(FAKE_CRASH)
  char buffer[4096];
  while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
  }
  std::abort();
#elif defined(FAKE_GARBAGE)
  char buffer[4096];
  while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
  }
  std::fputs("\x84\x00garbage that is not a reply", stdout);
#endif
  return 0;
}
