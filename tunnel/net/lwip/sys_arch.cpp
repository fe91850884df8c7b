// Our lwIP port: semaphores, mutexes, mailboxes, threads and time on the C++
// standard library, so the same file serves every platform we build lwIP
// from source for. Core locking records the holder so that lwIP's own
// checks catch a raw API call made without the lock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

extern "C" {
#include "lwip/opt.h"
#include "lwip/sys.h"
#include "lwip/tcpip.h"
}

struct sys_sem {
  std::mutex m;
  std::condition_variable cv;
  unsigned count = 0;
};

struct sys_mutex {
  std::mutex m;
};

struct sys_mbox {
  std::mutex m;
  std::condition_variable cv;
  std::deque<void*> items;
};

struct sys_thread {
  std::thread t;
};

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point start = Clock::now();

std::recursive_mutex protection;

std::atomic<std::thread::id> tcpipThread;
std::atomic<std::thread::id> coreHolder;

u32_t elapsedMs(Clock::time_point since) {
  return u32_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

}  // namespace

extern "C" {

void sys_init(void) {}

u32_t sys_now(void) { return elapsedMs(start); }

u32_t sys_jiffies(void) { return sys_now(); }

uint32_t sys_arch_random(void) {
  static std::mutex m;
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard lock(m);
  return engine();
}

sys_prot_t sys_arch_protect(void) {
  protection.lock();
  return 0;
}

void sys_arch_unprotect(sys_prot_t) { protection.unlock(); }

err_t sys_mutex_new(sys_mutex_t* mutex) {
  *mutex = new sys_mutex;
  return ERR_OK;
}

void sys_mutex_lock(sys_mutex_t* mutex) { (*mutex)->m.lock(); }

void sys_mutex_unlock(sys_mutex_t* mutex) { (*mutex)->m.unlock(); }

void sys_mutex_free(sys_mutex_t* mutex) {
  delete *mutex;
  *mutex = nullptr;
}

err_t sys_sem_new(sys_sem_t* sem, u8_t count) {
  *sem = new sys_sem;
  (*sem)->count = count;
  return ERR_OK;
}

void sys_sem_signal(sys_sem_t* sem) {
  std::lock_guard lock((*sem)->m);
  ++(*sem)->count;
  (*sem)->cv.notify_one();
}

u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout) {
  sys_sem* s = *sem;
  auto began = Clock::now();
  std::unique_lock lock(s->m);
  auto ready = [s] { return s->count > 0; };
  if (timeout == 0) {
    s->cv.wait(lock, ready);
  } else if (!s->cv.wait_for(lock, std::chrono::milliseconds(timeout), ready)) {
    return SYS_ARCH_TIMEOUT;
  }
  --s->count;
  return elapsedMs(began);
}

void sys_sem_free(sys_sem_t* sem) {
  delete *sem;
  *sem = nullptr;
}

err_t sys_mbox_new(sys_mbox_t* mbox, int) {
  *mbox = new sys_mbox;
  return ERR_OK;
}

void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
  std::lock_guard lock((*mbox)->m);
  (*mbox)->items.push_back(msg);
  (*mbox)->cv.notify_one();
}

// The mailbox has no bound, so a post always fits.
err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
  sys_mbox_post(mbox, msg);
  return ERR_OK;
}

err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) { return sys_mbox_trypost(mbox, msg); }

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout) {
  sys_mbox* b = *mbox;
  auto began = Clock::now();
  std::unique_lock lock(b->m);
  auto ready = [b] { return !b->items.empty(); };
  if (timeout == 0) {
    b->cv.wait(lock, ready);
  } else if (!b->cv.wait_for(lock, std::chrono::milliseconds(timeout), ready)) {
    if (msg) *msg = nullptr;
    return SYS_ARCH_TIMEOUT;
  }
  void* item = b->items.front();
  b->items.pop_front();
  if (msg) *msg = item;
  return elapsedMs(began);
}

u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg) {
  sys_mbox* b = *mbox;
  std::lock_guard lock(b->m);
  if (b->items.empty()) return SYS_MBOX_EMPTY;
  void* item = b->items.front();
  b->items.pop_front();
  if (msg) *msg = item;
  return 0;
}

void sys_mbox_free(sys_mbox_t* mbox) {
  delete *mbox;
  *mbox = nullptr;
}

// lwIP's threads (only tcpip_thread here) live as long as the process. lwIP
// drops the handle, so we keep it: otherwise it would be a leak.
sys_thread_t sys_thread_new(const char*, lwip_thread_fn function, void* arg, int, int) {
  static std::mutex m;
  static std::vector<std::unique_ptr<sys_thread>> threads;
  auto thread = std::make_unique<sys_thread>();
  thread->t = std::thread(function, arg);
  thread->t.detach();
  std::lock_guard lock(m);
  threads.push_back(std::move(thread));
  return threads.back().get();
}

void sys_lock_tcpip_core(void) {
  sys_mutex_lock(&lock_tcpip_core);
  coreHolder = std::this_thread::get_id();
}

void sys_unlock_tcpip_core(void) {
  coreHolder = std::thread::id();
  sys_mutex_unlock(&lock_tcpip_core);
}

void sys_mark_tcpip_thread(void) { tcpipThread = std::this_thread::get_id(); }

void sys_check_core_locking(void) {
  if (tcpipThread.load() != std::thread::id()) {
    LWIP_ASSERT("Function called without core lock", std::this_thread::get_id() == coreHolder.load());
  }
}

}  // extern "C"
