// The GLib and fake implementations of main-thread posting.
#include "core/main_thread.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

namespace dornak {

// The queue and its lock are shared by the poster, the pending idle sources and shut_down. Each
// idle source holds its own shared_ptr to it, so a source that fires after the GlibMainThread is
// gone still finds valid memory.
struct GlibMainThread::Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool ended = false;
  std::thread::id owner;
};

namespace {

// Runs at most one task per idle source. After shut_down the queue is empty, so leftover sources
// find nothing and just remove themselves.
gboolean run_one(gpointer data) {
  auto* queue = static_cast<std::shared_ptr<GlibMainThread::Queue>*>(data);
  std::function<void()> task;
  {
    std::lock_guard lock((*queue)->mutex);
    if (!(*queue)->tasks.empty()) {
      task = std::move((*queue)->tasks.front());
      (*queue)->tasks.pop_front();
    }
  }
  // Runs without the lock, so the task may itself post or shut down.
  if (task) task();
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source is destroyed, whether or not it ever ran, so the heap-allocated
// shared_ptr is freed exactly once.
void release_queue(gpointer data) { delete static_cast<std::shared_ptr<GlibMainThread::Queue>*>(data); }

}  // namespace

GlibMainThread::GlibMainThread() : queue_(std::make_shared<Queue>()) { queue_->owner = std::this_thread::get_id(); }

GlibMainThread::~GlibMainThread() { shut_down(); }

bool GlibMainThread::post(std::function<void()> task) {
  {
    std::lock_guard lock(queue_->mutex);
    // Checked under the same lock that shut_down takes: a task is either queued in time to be
    // dropped there or refused here, never left behind.
    if (queue_->ended) return false;
    queue_->tasks.push_back(std::move(task));
  }
  // One idle source per task keeps the order and lets the loop interleave its own events.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_one, new std::shared_ptr<Queue>(queue_), release_queue);
  return true;
}

bool GlibMainThread::is_current() const { return std::this_thread::get_id() == queue_->owner; }

void GlibMainThread::shut_down() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->ended = true;
    dropped.swap(queue_->tasks);
  }
  // `dropped` dies here, outside the lock: broken promises wake their waiters.
}

struct FakeMainThread::State {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool ended = false;
  std::thread::id owner = std::this_thread::get_id();
};

FakeMainThread::FakeMainThread() : state_(std::make_unique<State>()) {}
FakeMainThread::~FakeMainThread() { shut_down(); }

bool FakeMainThread::post(std::function<void()> task) {
  std::lock_guard lock(state_->mutex);
  if (state_->ended) return false;
  state_->tasks.push_back(std::move(task));
  return true;
}

bool FakeMainThread::is_current() const { return std::this_thread::get_id() == state_->owner; }

// Takes one task at a time and releases the lock before running it, so tasks can post more. Those
// count too: one task that posts another gives 2.
int FakeMainThread::drain() {
  int ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->tasks.empty()) return ran;
      task = std::move(state_->tasks.front());
      state_->tasks.pop_front();
    }
    task();
    ++ran;
  }
}

void FakeMainThread::adopt_current_thread() { state_->owner = std::this_thread::get_id(); }

void FakeMainThread::shut_down() {
  // Declared before the lock and so destroyed after it: the closures die with the mutex already
  // free, and their destructors may use this object.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(state_->mutex);
  state_->ended = true;
  dropped.swap(state_->tasks);
}

}  // namespace dornak
