// Work that a build spreads over threads and takes back in its own order: a
// pool of worker threads, and a list of jobs whose outputs the calling thread
// takes one after another in the order it pushed them, while the workers run
// a bounded number of the following jobs ahead of it. Whatever depends on the
// order (charges, limits, the first fault) is done by the caller as it takes
// each output, so the results are those of running the jobs one by one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kesu::index {

class WorkerPool;

// What the workers of a pool serve: one job list at a time, as three
// functions of the list (plain functions, not virtual ones: a job list may
// first be used where the process has no descriptor to spare, and a
// sanitizer's check of a virtual call needs one).
struct WorkSource {
  void* list = nullptr;
  // With the pool's lock held: claims the next job a worker may run, or
  // gives nullptr.
  void* (*claim)(void* list) = nullptr;
  // Without the lock: runs a claimed job; must not throw.
  void (*run)(void* list, void* job) = nullptr;
  // With the lock held: the claimed job has run.
  void (*finish)(void* list, void* job) = nullptr;
};

// Worker threads for one build. The threads start when a job list first has
// work for them beside its caller, or at start(); fewer start when the
// system refuses more, and without any every job runs on the thread that
// takes it. The threads end with the pool.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads) : size_(threads) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // The threads the pool runs, or will run once started.
  unsigned threads() const;
  // Whether jobs may run on workers: there are some and the pool has not
  // stood down.
  bool active() const;
  // Starts the threads now, and returns once they run (nothing when they
  // were started before).
  void start();
  // From now on no worker takes a job; returns once none runs one, so that
  // what the caller does next runs alone, as without threads.
  void stand_down();

 private:
  template <class Job, class Out>
  friend class OrderedJobs;

  void work();
  void attach(WorkSource* source);
  // Waits until no worker runs a job of the attached source, then detaches it.
  void detach();

  mutable std::mutex mutex_;
  std::condition_variable work_;  // workers wait here for jobs
  std::condition_variable done_;  // the caller waits here for jobs to end
  WorkSource* source_ = nullptr;
  unsigned size_ = 0;        // threads wanted, or started once started_
  bool started_ = false;     // the threads were started (or refused)
  unsigned checked_in_ = 0;  // threads that have begun to work
  unsigned running_ = 0;     // jobs running on workers
  bool stood_down_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The threads a build's pool gets: one fewer than the usable cores, as the
// caller works too.
unsigned build_worker_threads();

// A list of jobs run by `run(job, out)` into outputs of their own, which the
// caller takes in push order. Workers run the jobs ahead of the first one not
// yet taken, at most `window` of them from it; the caller runs the first one
// itself when no worker has started it, and helps with the next ones while
// it waits. A job's exception reaches the caller when it takes that job.
// Only one list serves a pool at a time; the list lives on the caller's
// stack and ends before the pool.
template <class Job, class Out>
class OrderedJobs {
 public:
  using Runner = void (*)(void* context, const Job& job, Out& out);

  // What the caller takes: the job, its output, and whether other jobs may
  // have run beside it (then a failure that can come from running beside
  // others, such as a shortage of descriptors, is worth a second run alone).
  struct Taken {
    const Job& job;
    Out& out;
    bool beside_others;
  };

  OrderedJobs(WorkerPool& pool, std::size_t window, Runner run, void* context)
      : pool_(pool), window_(window == 0 ? 1 : window), run_(run), context_(context) {
    pool_.attach(&source_);
  }
  OrderedJobs(const OrderedJobs&) = delete;
  OrderedJobs& operator=(const OrderedJobs&) = delete;
  ~OrderedJobs() { pool_.detach(); }

  bool empty() const { return size() == 0; }
  std::size_t size() const {
    const std::lock_guard lock(pool_.mutex_);
    return slots_.size();
  }

  // Appends a job (throws std::bad_alloc, leaving the list as it was).
  void push(Job job) {
    bool beside = false;
    {
      const std::lock_guard lock(pool_.mutex_);
      slots_.emplace_back(std::move(job));
      beside = slots_.size() > 1 && !pool_.started_;
    }
    // There is work beside the caller's: time for the threads.
    if (beside) pool_.start();
    pool_.work_.notify_one();
  }

  // Waits for the first job's output, running that job, or the ones after it
  // while a worker runs it, on this thread when they are not taken yet;
  // rethrows what the job threw. The list must not be empty.
  Taken take_front() {
    std::unique_lock lock(pool_.mutex_);
    Slot& first = slots_.front();
    while (first.state != State::done) {
      Slot* job = first.state == State::open ? &first : claimable();
      if (job == nullptr) {
        pool_.done_.wait(lock);
        continue;
      }
      claim(*job);
      lock.unlock();
      run(*job);
      lock.lock();
      job->state = State::done;
    }
    if (first.error) std::rethrow_exception(first.error);
    return {first.job, *first.out, first.beside_others};
  }

  // Runs the first job again on this thread, once the pool has stood down,
  // and gives its new output.
  Taken rerun_front() {
    Slot& first = slots_.front();
    first.beside_others = false;
    first.error = nullptr;
    run(first);
    if (first.error) std::rethrow_exception(first.error);
    return {first.job, *first.out, false};
  }

  // Drops the first job, which take_front() gave.
  void pop_front() {
    {
      const std::lock_guard lock(pool_.mutex_);
      slots_.pop_front();
      ++popped_;
    }
    pool_.work_.notify_all();
  }

 private:
  enum class State : std::uint8_t { open, running, done };
  struct Slot {
    explicit Slot(Job j) : job(std::move(j)) {}
    Job job;
    std::unique_ptr<Out> out;
    std::exception_ptr error;
    State state = State::open;
    bool beside_others = false;
  };

  // With the lock held: the next open job within the window, or nullptr.
  Slot* claimable() {
    if (claimed_ >= popped_ + slots_.size() || claimed_ >= popped_ + window_) return nullptr;
    return &slots_[claimed_ - popped_];
  }
  // With the lock held. Jobs are claimed in push order.
  void claim(Slot& slot) {
    slot.state = State::running;
    slot.beside_others = !pool_.stood_down_ && !pool_.threads_.empty();
    ++claimed_;
  }

  static void* claim_for_worker(void* list) {
    auto& jobs = *static_cast<OrderedJobs*>(list);
    Slot* slot = jobs.claimable();
    if (slot != nullptr) jobs.claim(*slot);
    return slot;
  }
  static void run_claimed(void* list, void* job) {
    static_cast<OrderedJobs*>(list)->run(*static_cast<Slot*>(job));
  }
  static void finish_claimed(void*, void* job) { static_cast<Slot*>(job)->state = State::done; }
  void run(Slot& slot) noexcept {
    try {
      slot.out = std::make_unique<Out>();
      run_(context_, slot.job, *slot.out);
    } catch (...) {
      slot.error = std::current_exception();
    }
  }

  WorkerPool& pool_;
  const std::size_t window_;
  const Runner run_;
  void* const context_;
  WorkSource source_{this, &claim_for_worker, &run_claimed, &finish_claimed};
  // Slots are only appended and dropped at the front, so a running job's slot
  // stays where it is.
  std::deque<Slot> slots_;
  std::uint64_t popped_ = 0;   // jobs dropped from the front
  std::uint64_t claimed_ = 0;  // jobs claimed so far, counted from the first pushed
};

}  // namespace kesu::index
