/*
 * Keeps a set of threads that run jobs for one attached source at a time, all state being guarded
 * by one mutex. Each worker claims a job under the lock, runs it without the lock and finishes it
 * under the lock again, so a source's claim and finish need no locking of their own.
 */
#include "ordered_work.hpp"

#include <new>
#include <system_error>

#include "cores.hpp"

namespace kesu::index {

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

unsigned WorkerPool::threads() const {
  const std::lock_guard lock(mutex_);
  return size_;
}

bool WorkerPool::active() const {
  const std::lock_guard lock(mutex_);
  return size_ > 0 && !stood_down_;
}

void WorkerPool::start() {
  std::unique_lock lock(mutex_);
  if (started_) return;
  started_ = true;
  // The workers wait for the lock before they look for work.
  try {
    threads_.reserve(size_);
    for (unsigned t = 0; t < size_; ++t) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // the threads made so far will do
  } catch (const std::bad_alloc&) {
    // as will none
  }
  // From here size_ is what really started: 4 wanted and 2 granted gives 2, and none granted makes
  // active() false.
  size_ = static_cast<unsigned>(threads_.size());
  wait_done(lock, [this] { return checked_in_ == size_; });
}

void WorkerPool::stand_down() {
  std::unique_lock lock(mutex_);
  stood_down_ = true;
  wait_done(lock, [this] { return running_ == 0; });
}

void WorkerPool::attach(WorkSource* source) {
  {
    const std::lock_guard lock(mutex_);
    source_ = source;
  }
  work_.notify_all();
}

void WorkerPool::detach() {
  std::unique_lock lock(mutex_);
  // Cleared before the wait, so no worker can claim from the old list while its last jobs end.
  source_ = nullptr;
  wait_done(lock, [this] { return running_ == 0; });
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  ++checked_in_;
  if (waiting_callers_ > 0) done_.notify_all();
  for (;;) {
    if (stopping_) return;
    WorkSource* const source = stood_down_ ? nullptr : source_;
    bool more = false;
    void* const job = source == nullptr ? nullptr : source->claim(source->list, more);
    if (job == nullptr) {
      ++idle_workers_;
      // A wake-up promises nothing; the loop tests stopping_, stood_down_ and the source afresh.
      work_.wait(lock);
      --idle_workers_;
      continue;
    }
    ++running_;
    // The caller wakes one worker at a time; each wakes the next while there
    // is work for it.
    const bool wake_next = more && idle_workers_ > 0;
    lock.unlock();
    if (wake_next) work_.notify_one();
    // Uses the local pointer, since detach() may null source_ meanwhile; it then waits for
    // running_ to drop.
    source->run(source->list, job);
    lock.lock();
    source->finish(source->list, job);
    --running_;
    if (waiting_callers_ > 0) done_.notify_all();
  }
}

unsigned build_worker_threads() { return platform::usable_cores() - 1; }

}  // namespace kesu::index
