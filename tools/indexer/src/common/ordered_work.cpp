/*
 * Feeds jobs to background threads through one mutex. Each worker loops in work(): it claims a job
 * from the attached source under the lock, runs it unlocked, then relocks to record the end. Idle
 * workers sleep on work_, and callers waiting for jobs to end sleep on done_. start() settles how
 * many threads exist, attach() and detach() bracket one job list, and the destructor stops and
 * joins the threads.
 */
#include "common/ordered_work.hpp"

#include <cerrno>
#include <new>
#include <system_error>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "cores.hpp"
#include "sanitized_build.hpp"

namespace kesu::index {

namespace {

// The deepest a worker goes is a tag read of a nested container, well
// within this; sanitizers make every frame several times larger.
constexpr std::size_t WORKER_STACK_BYTES =
    platform::SANITIZED_BUILD ? 8 * 1024 * 1024 : 1024 * 1024;

#ifndef _WIN32
// The body belongs to the WorkerThread, on the heap, so moving that object leaves this pointer
// valid.
void* run_body(void* body) {
  (*static_cast<std::function<void()>*>(body))();
  return nullptr;
}
#endif

bool memory_limited() {
#ifdef _WIN32
  return false;
#else
  // Only the soft limit counts, and a failed query is taken as a limit, which leads to zero
  // workers.
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return true;
  }
  return false;
#endif
}

}  // namespace

WorkerThread::WorkerThread(std::function<void()> body)
    : body_(std::make_unique<std::function<void()>>(std::move(body))) {
#ifdef _WIN32
  try {
    thread_ = std::thread([this] { (*body_)(); });
  } catch (...) {
    body_.reset();
    throw;
  }
#else
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    error = pthread_attr_setstacksize(&attributes, WORKER_STACK_BYTES);
    if (error == 0) error = pthread_create(&thread_, &attributes, &run_body, body_.get());
    pthread_attr_destroy(&attributes);
  }
  if (error != 0) {
    body_.reset();
    // start() catches both exception types and carries on with fewer threads.
    if (error == ENOMEM) throw std::bad_alloc();
    throw std::system_error(error, std::generic_category());
  }
#endif
}

// The source's body_ becomes null, so its join() does nothing and the thread is joined once.
WorkerThread::WorkerThread(WorkerThread&& other) noexcept
    : body_(std::move(other.body_)), thread_(std::move(other.thread_)) {}

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
  if (this != &other) {
    // The old thread must end before its handle and the body it executes are replaced.
    join();
    body_ = std::move(other.body_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void WorkerThread::join() {
  if (!body_) return;
#ifdef _WIN32
  thread_.join();
#else
  pthread_join(thread_, nullptr);
#endif
  // Freed only after the thread has ended; the null also makes a second join() harmless.
  body_.reset();
}

WorkerPool::~WorkerPool() {
  {
    // Set under the lock, so a worker about to sleep cannot miss the wake. The lock is released
    // before joining because workers need it to leave.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (WorkerThread& thread : threads_) thread.join();
}

unsigned WorkerPool::threads() const {
  const std::lock_guard lock(mutex_);
  return size_;
}

bool WorkerPool::active() const {
  const std::lock_guard lock(mutex_);
  return size_ > 0 && !stood_down_;
}

void WorkerPool::start(bool wait) {
  std::unique_lock lock(mutex_);
  if (started_) return;
  started_ = true;
  // The workers wait for the lock before they look for work.
  try {
    // Reserved up front so that emplace_back never moves a thread already started.
    threads_.reserve(size_);
    for (unsigned t = 0; t < size_; ++t) threads_.emplace_back([this, t] { work(t + 1); });
  } catch (const std::system_error&) {
    // the threads made so far will do
  } catch (const std::bad_alloc&) {
    // as will none
  }
  // If 8 were wanted and the sixth was refused, size_ becomes 5.
  size_ = static_cast<unsigned>(threads_.size());
  if (wait) wait_done(lock, [this] { return checked_in_ == size_; });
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
  // Cleared before waiting, since the wait releases the lock and workers could otherwise claim
  // more.
  source_ = nullptr;
  wait_done(lock, [this] { return running_ == 0; });
}

void WorkerPool::work(unsigned slot) {
  std::unique_lock lock(mutex_);
  ++checked_in_;
  if (waiting_callers_ > 0) done_.notify_all();
  for (;;) {
    if (stopping_) return;
    // A local copy, because detach() may clear source_ while the job runs; detach() then waits for
    // running_ to reach 0.
    WorkSource* const source = stood_down_ ? nullptr : source_;
    bool more = false;
    void* const job = source == nullptr ? nullptr : source->claim(source->list, more);
    if (job == nullptr) {
      ++idle_workers_;
      // Any wake-up, even a spurious one, just goes round the loop and checks everything again.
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
    source->run(source->list, job, slot);
    lock.lock();
    source->finish(source->list, job);
    --running_;
    if (waiting_callers_ > 0) done_.notify_all();
  }
}

unsigned indexer_worker_threads() {
  if (memory_limited()) return 0;
  // The calling thread takes the remaining core: 8 usable cores give 7 workers, 1 gives none.
  return platform::usable_cores() - 1;
}

}  // namespace kesu::index
