// Work that the indexer spreads over threads: one pool of worker threads,
// and two kinds of job list it serves, one at a time. OrderedJobs: jobs
// whose outputs the calling thread takes one after another in the order it
// pushed them, while the workers run a bounded number of the following jobs
// ahead of it. Whatever depends on the order (charges, limits, the first
// fault) is done by the caller as it takes each output, so the results are
// those of running the jobs one by one. TaskJobs: tasks that publish what
// they leave through the list, for a caller that waits for what it needs
// and runs waiting tasks itself meanwhile (the open's table pieces, the
// build's key map beside the writer).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace kesu::index {

class WorkerPool;

// A thread of the indexer's workers, with a stack sized for what they run
// (folder listings, tag reads, table parsing and sorting) rather than the
// system's default of 8 MiB a thread; joined when the object ends. Movable.
class WorkerThread {
 public:
  WorkerThread() = default;
  // Starts `body` (throws std::system_error when the system refuses a
  // thread, std::bad_alloc when memory runs out).
  explicit WorkerThread(std::function<void()> body);
  WorkerThread(WorkerThread&& other) noexcept;
  WorkerThread& operator=(WorkerThread&& other) noexcept;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  ~WorkerThread() { join(); }

  bool joinable() const { return body_ != nullptr; }
  void join();

 private:
  std::unique_ptr<std::function<void()>> body_;  // set while the thread runs
#ifdef _WIN32
  std::thread thread_;
#else
  pthread_t thread_{};
#endif
};

// What the workers of a pool serve: one job list at a time, as three
// functions of the list (plain functions, not virtual ones: a job list may
// first be used where the process has no descriptor to spare, and a
// sanitizer's check of a virtual call needs one).
struct WorkSource {
  void* list = nullptr;
  // With the pool's lock held: claims the next job a worker may run, or
  // gives nullptr; `more` tells whether another one could be claimed now.
  void* (*claim)(void* list, bool& more) = nullptr;
  // Without the lock: runs a claimed job on the worker of `slot` (1 and up;
  // 0 is the caller's); must not throw.
  void (*run)(void* list, void* job, unsigned slot) = nullptr;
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
  // Starts the threads now (nothing when they were started before), and
  // with `wait` returns once they run.
  void start(bool wait = true);
  // From now on no worker takes a job; returns once none runs one, so that
  // what the caller does next runs alone, as without threads.
  void stand_down();

 private:
  template <class Job, class Out>
  friend class OrderedJobs;
  friend class TaskJobs;

  void work(unsigned slot);
  // Waits on done_ until `ready` holds, counted among the waiting callers.
  template <class Ready>
  void wait_done(std::unique_lock<std::mutex>& lock, const Ready& ready) {
    ++waiting_callers_;
    done_.wait(lock, ready);
    --waiting_callers_;
  }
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
  // Who waits, so that a change wakes one waiter, and only when one waits:
  // waking every idle worker for each job costs more than the jobs.
  unsigned idle_workers_ = 0;
  unsigned waiting_callers_ = 0;
  bool stood_down_ = false;
  bool stopping_ = false;
  std::vector<WorkerThread> threads_;
};

// The worker threads for a build or an open beside the thread that calls
// it, as the program chooses them once at its start and passes them on: one
// fewer than the usable cores, as the caller works too (the open starts one
// more, see open_index); none under a limit on address space or data, which
// every thread's stack and run-ahead would count against where the
// one-thread order has neither, so that such a limit fails exactly where it
// fails on one core.
unsigned indexer_worker_threads();

// A list of jobs run by `run(job, out)` into outputs of their own, which the
// caller takes in push order. Workers run the jobs ahead of the first one not
// yet taken, at most `window` of them from it; the caller runs the first one
// itself when no worker has started it, and while it waits helps with the
// next ones when no worker is idle. A job's exception reaches the caller when it takes that job.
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
      : pool_(pool),
        window_(window == 0 ? 1 : window),
        run_(run),
        context_(context),
        ring_(window_) {
    pool_.attach(&source_);
  }
  OrderedJobs(const OrderedJobs&) = delete;
  OrderedJobs& operator=(const OrderedJobs&) = delete;
  ~OrderedJobs() { pool_.detach(); }

  // The jobs pushed and not dropped yet (the caller's to ask).
  std::size_t size() const { return in_window_ + waiting_.size(); }
  bool empty() const { return size() == 0; }

  // Appends a job (throws std::bad_alloc, leaving the list as it was).
  void push(Job job) {
    if (!waiting_.empty() || in_window_ == window_) {
      waiting_.push_back(std::move(job));
      return;
    }
    bool beside = false;
    bool wake = false;
    {
      const std::lock_guard lock(pool_.mutex_);
      enter(std::move(job));
      beside = in_window_ > 1 && !pool_.started_;
      wake = wants_a_worker();
    }
    // There is work beside the caller's: time for the threads.
    if (beside) pool_.start();
    if (wake) pool_.work_.notify_one();
  }

  // Waits for the first job's output, running that job on this thread when
  // no worker has taken it yet, and the ones after it while a worker runs it
  // and no worker is idle; rethrows what the job threw. The list must not be
  // empty.
  Taken take_front() {
    std::unique_lock lock(pool_.mutex_);
    Slot& first = slot_at(popped_);
    while (first.state != State::done) {
      // An idle worker takes later jobs at once, and the caller's own pace
      // sets everyone's.
      Slot* job = first.state == State::open ? &first
                  : pool_.idle_workers_ == 0 ? claimable()
                                             : nullptr;
      if (job == nullptr) {
        ++pool_.waiting_callers_;
        pool_.done_.wait(lock);
        --pool_.waiting_callers_;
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
    Slot& first = slot_at(popped_);
    first.beside_others = false;
    first.error = nullptr;
    run(first);
    if (first.error) std::rethrow_exception(first.error);
    return {first.job, *first.out, false};
  }

  // Drops the first job, which take_front() gave, and appends `jobs` (moved
  // from; throws std::bad_alloc, with the first job dropped and perhaps some
  // of `jobs` appended).
  void pop_front_and_push(std::vector<Job>& jobs) {
    std::size_t taken = 0;
    bool beside = false;
    bool wake = false;
    {
      const std::lock_guard lock(pool_.mutex_);
      drop_front();
      // The window moves on: the jobs waiting behind it come in first.
      while (in_window_ < window_ && !waiting_.empty()) {
        enter(std::move(waiting_.front()));
        waiting_.pop_front();
      }
      while (in_window_ < window_ && taken < jobs.size()) enter(std::move(jobs[taken++]));
      beside = in_window_ > 1 && !pool_.started_;
      wake = wants_a_worker();
    }
    for (; taken < jobs.size(); ++taken) waiting_.push_back(std::move(jobs[taken]));
    if (beside) pool_.start();
    if (wake) pool_.work_.notify_one();
  }

  // Drops the first job, which take_front() gave.
  void pop_front() {
    std::vector<Job> none;
    pop_front_and_push(none);
  }

 private:
  enum class State : std::uint8_t { open, running, done };
  struct Slot {
    Job job;
    std::unique_ptr<Out> out;
    std::exception_ptr error;
    // Outputs the caller has done with, for the worker that claims this job
    // to free before it runs it.
    std::vector<std::unique_ptr<Out>> to_free;
    State state = State::open;
    bool beside_others = false;
  };

  // The slot of the job pushed as number `n` (counted from 0), while it is in
  // the window.
  Slot& slot_at(std::uint64_t n) { return ring_[n % window_]; }

  // With the lock held: puts a job into the window, behind the others.
  void enter(Job job) {
    Slot& slot = slot_at(popped_ + in_window_);
    slot.job = std::move(job);
    slot.error = nullptr;
    slot.state = State::open;
    slot.beside_others = false;
    ++in_window_;
  }

  // With the lock held: drops the first job. Its output is freed by the
  // worker that claims a job next, so that the caller, whose pace sets the
  // others', does not spend its time on it; without workers, at once.
  void drop_front() {
    Slot& first = slot_at(popped_);
    if (pool_.started_ && !pool_.threads_.empty() && !pool_.stood_down_) {
      graveyard_.push_back(std::move(first.out));
    } else {
      first.out.reset();
    }
    ++popped_;
    --in_window_;
  }

  // With the lock held: whether an idle worker should be woken, as there are
  // more open jobs than the busy workers will take when they are done (each
  // worker that takes a job wakes the next while more are open). The caller
  // sets the pace; a wake costs it a system call.
  bool wants_a_worker() const {
    return pool_.idle_workers_ > 0 && popped_ + in_window_ - claimed_ > pool_.running_;
  }

  // With the lock held: the next open job, or nullptr.
  Slot* claimable() {
    if (claimed_ >= popped_ + in_window_) return nullptr;
    return &slot_at(claimed_);
  }
  // With the lock held. Jobs are claimed in push order.
  void claim(Slot& slot) {
    slot.state = State::running;
    slot.beside_others = !pool_.stood_down_ && !pool_.threads_.empty();
    ++claimed_;
  }

  static void* claim_for_worker(void* list, bool& more) {
    auto& jobs = *static_cast<OrderedJobs*>(list);
    Slot* slot = jobs.claimable();
    if (slot == nullptr) return nullptr;
    jobs.claim(*slot);
    slot->to_free.swap(jobs.graveyard_);
    more = jobs.claimable() != nullptr;
    return slot;
  }
  static void run_claimed(void* list, void* job, unsigned) {
    auto& slot = *static_cast<Slot*>(job);
    slot.to_free.clear();
    static_cast<OrderedJobs*>(list)->run(slot);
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
  // The window: a ring of slots made once, so that a running job's slot
  // stays where it is and nothing is allocated while the lock is held. The
  // jobs behind the window wait in a queue of the caller's own.
  std::vector<Slot> ring_;
  std::size_t in_window_ = 0;  // changed by the caller with the lock held
  std::deque<Job> waiting_;
  std::vector<std::unique_ptr<Out>> graveyard_;  // outputs dropped, to be freed
  std::uint64_t popped_ = 0;                     // jobs dropped from the front
  std::uint64_t claimed_ = 0;  // jobs claimed so far, counted from the first pushed
};

// A list of tasks that the pool's workers run in the order they were given,
// each as soon as a worker is free. Tasks must not throw; whatever they leave
// for the caller they publish through finish(), and the caller sees it
// through wait_until(), which runs waiting tasks on the caller's thread
// while it waits. A task is told the slot of the thread it runs on (0 the
// caller's, below slots()), so that it can keep scratch space of that
// thread's own. Without workers every task runs when it is given. Only one
// list serves a pool at a time; the list ends before the pool, and waits
// for its running tasks when it does (tasks not yet begun are dropped).
class TaskJobs {
 public:
  using Task = std::function<void(std::size_t slot)>;

  // Starts the pool's threads (fewer where the system refuses some), without
  // waiting for them: each takes tasks once it runs.
  explicit TaskJobs(WorkerPool& pool) : pool_(pool) {
    pool_.start(/*wait=*/false);
    threads_ = pool_.active() ? pool_.threads() : 0;
    pool_.attach(&source_);
  }
  TaskJobs(const TaskJobs&) = delete;
  TaskJobs& operator=(const TaskJobs&) = delete;
  ~TaskJobs() {
    {
      const std::lock_guard lock(pool_.mutex_);
      claimed_ = tasks_.size();
    }
    pool_.detach();
  }

  std::size_t slots() const { return std::size_t{threads_} + 1; }
  bool has_threads() const { return threads_ > 0; }

  // Runs `task` at once without workers, else queues it (throws
  // std::bad_alloc, leaving the list as it was).
  void submit(Task task) {
    if (threads_ == 0) {
      task(0);
      return;
    }
    bool wake = false;
    {
      const std::lock_guard lock(pool_.mutex_);
      tasks_.push_back(std::move(task));
      wake = pool_.idle_workers_ > 0;
    }
    if (wake) pool_.work_.notify_one();
  }

  // Runs queued tasks on the calling thread, or waits, until `ready()` holds
  // (tested with the pool's lock held).
  template <typename Ready>
  void wait_until(const Ready& ready) {
    std::unique_lock lock(pool_.mutex_);
    while (!ready()) {
      if (claimed_ == tasks_.size()) {
        ++pool_.waiting_callers_;
        pool_.done_.wait(lock);
        --pool_.waiting_callers_;
        continue;
      }
      Task& task = tasks_[claimed_++];
      lock.unlock();
      task(0);
      lock.lock();
    }
  }

  // Runs `mark` with the pool's lock held, then wakes whoever waits.
  template <typename Mark>
  void finish(const Mark& mark) {
    bool wake = false;
    {
      const std::lock_guard lock(pool_.mutex_);
      mark();
      wake = pool_.waiting_callers_ > 0;
    }
    if (wake) pool_.done_.notify_all();
  }

 private:
  static void* claim_for_worker(void* list, bool& more) {
    auto& jobs = *static_cast<TaskJobs*>(list);
    if (jobs.claimed_ == jobs.tasks_.size()) return nullptr;
    Task* const task = &jobs.tasks_[jobs.claimed_++];
    more = jobs.claimed_ < jobs.tasks_.size();
    return task;
  }
  static void run_claimed(void*, void* task, unsigned slot) { (*static_cast<Task*>(task))(slot); }
  static void finish_claimed(void*, void*) {}

  WorkerPool& pool_;
  unsigned threads_ = 0;
  WorkSource source_{this, &claim_for_worker, &run_claimed, &finish_claimed};
  // Every task given, in order; those before claimed_ have been taken. A
  // deque keeps a running task in place while others are added.
  std::deque<Task> tasks_;
  std::size_t claimed_ = 0;
};

}  // namespace kesu::index
