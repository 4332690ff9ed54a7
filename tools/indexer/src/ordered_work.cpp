#include "ordered_work.hpp"

#include <new>
#include <system_error>

#include "cores.hpp"

namespace kesu::index {

WorkerPool::WorkerPool(unsigned threads) {
  try {
    threads_.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // the threads made so far will do
  } catch (const std::bad_alloc&) {
    // as will none
  }
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool WorkerPool::active() const {
  const std::lock_guard lock(mutex_);
  return !threads_.empty() && !stood_down_;
}

void WorkerPool::stand_down() {
  std::unique_lock lock(mutex_);
  stood_down_ = true;
  done_.wait(lock, [this] { return running_ == 0; });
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
  source_ = nullptr;
  done_.wait(lock, [this] { return running_ == 0; });
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    WorkSource* const source = stood_down_ ? nullptr : source_;
    void* const job = source == nullptr ? nullptr : source->claim_for_worker();
    if (job == nullptr) {
      work_.wait(lock);
      continue;
    }
    ++running_;
    lock.unlock();
    source->run_claimed(job);
    lock.lock();
    source->finish_claimed(job);
    --running_;
    done_.notify_all();
  }
}

unsigned build_worker_threads() { return platform::usable_cores() - 1; }

}  // namespace kesu::index
