#include "common/ordered_work.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kesu::index {
namespace {

constexpr unsigned POOL_SIZES[] = {0, 1, 3, 7};

struct Job {
  int number = 0;
  int spin_us = 0;      // how long the job works
  bool throws = false;  // the job throws instead of giving its output
  int children = 0;     // jobs the caller pushes when it takes this one
};

struct Out {
  int number = -1;
  std::thread::id thread;
};

// What the jobs of one run saw, shared by all threads.
struct Record {
  std::atomic<int> runs{0};
  std::atomic<int> taken{0};       // outputs the caller has taken
  std::atomic<int> most_ahead{0};  // the largest job number started minus taken
  std::atomic<int> started_on_workers{0};
  std::thread::id caller = std::this_thread::get_id();
};

void run_job(void* context, const Job& job, Out& out) {
  auto& record = *static_cast<Record*>(context);
  record.runs.fetch_add(1);
  const int ahead = job.number - record.taken.load();
  for (int seen = record.most_ahead.load(); ahead > seen;)
    if (record.most_ahead.compare_exchange_weak(seen, ahead)) break;
  if (std::this_thread::get_id() != record.caller) record.started_on_workers.fetch_add(1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(job.spin_us);
  while (std::chrono::steady_clock::now() < until) {
  }
  if (job.throws) throw std::runtime_error("job " + std::to_string(job.number));
  out.number = job.number;
  out.thread = std::this_thread::get_id();
}

// A tree of jobs, breadth first as the walk pushes folders: each job that the
// caller takes may push more, and the outputs come back in push order.
TEST(OrderedWork, OutputsComeBackInPushOrderWithinTheWindow) {
  for (const unsigned threads : POOL_SIZES) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    Record record;
    constexpr std::size_t WINDOW = 4;
    OrderedJobs<Job, Out> jobs(pool, WINDOW, &run_job, &record);
    int pushed = 0;
    const auto push = [&](int children) {
      jobs.push({pushed, (pushed * 37) % 50, false, children});
      ++pushed;
    };
    push(3);
    int expected = 0;
    while (!jobs.empty()) {
      const auto taken = jobs.take_front();
      EXPECT_EQ(taken.out.number, expected);
      // The first job is alone: the threads start with the jobs pushed after it.
      EXPECT_EQ(taken.beside_others, threads > 0 && expected > 0);
      for (int c = 0; c < taken.job.children && pushed < 200; ++c) push(c % 4);
      // Counted before the window moves on.
      record.taken.store(++expected);
      jobs.pop_front();
    }
    EXPECT_EQ(expected, pushed);
    EXPECT_EQ(record.runs.load(), pushed);
    EXPECT_LE(record.most_ahead.load(), static_cast<int>(WINDOW) - 1);
    if (threads == 0) {
      EXPECT_EQ(record.started_on_workers.load(), 0);
    }
  }
}

// Faults lie in jobs that run on different threads; the caller meets the
// first of them in push order, at that job's turn, whichever ends first.
TEST(OrderedWork, TheFirstFaultInPushOrderWins) {
  struct Case {
    std::vector<int> throwing;  // job numbers that throw
    int slow;                   // a job that works long, so later ones end first
    int first_fault;
  };
  const Case cases[] = {
      {{5}, 4, 5}, {{9, 3}, 2, 3}, {{7, 6}, 6, 6}, {{0, 1, 2}, 0, 0}, {{}, 3, -1},
  };
  for (const unsigned threads : POOL_SIZES) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(threads) + " threads, first fault " +
                   std::to_string(c.first_fault));
      WorkerPool pool(threads);
      Record record;
      OrderedJobs<Job, Out> jobs(pool, 8, &run_job, &record);
      for (int n = 0; n < 12; ++n) {
        const bool throws = std::find(c.throwing.begin(), c.throwing.end(), n) != c.throwing.end();
        jobs.push({n, n == c.slow ? 3000 : 10, throws, 0});
      }
      int reached = -1;
      try {
        for (int n = 0; !jobs.empty(); ++n) {
          reached = n;
          EXPECT_EQ(jobs.take_front().out.number, n);
          jobs.pop_front();
        }
        reached = -1;
      } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), "job " + std::to_string(c.first_fault));
      }
      EXPECT_EQ(reached, c.first_fault);
      // The list ends here with jobs still queued or running: nothing hangs.
    }
  }
}

// After the pool stands down, the jobs left run on the caller alone, and a
// job taken before can run again there.
TEST(OrderedWork, AfterStandingDownEverythingRunsOnTheCaller) {
  for (const unsigned threads : POOL_SIZES) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    Record record;
    OrderedJobs<Job, Out> jobs(pool, 16, &run_job, &record);
    for (int n = 0; n < 40; ++n) jobs.push({n, 20, false, 0});
    for (int n = 0; n < 5; ++n) {
      (void)jobs.take_front();
      jobs.pop_front();
    }
    pool.stand_down();
    EXPECT_FALSE(pool.active());
    const auto again = jobs.rerun_front();
    EXPECT_EQ(again.out.number, 5);
    EXPECT_EQ(again.out.thread, std::this_thread::get_id());
    EXPECT_FALSE(again.beside_others);
    jobs.pop_front();
    for (int n = 6; n < 40; ++n) {
      const auto taken = jobs.take_front();
      EXPECT_EQ(taken.out.number, n);
      // Jobs that had started on a worker before keep their output.
      if (!taken.beside_others) {
        EXPECT_EQ(taken.out.thread, std::this_thread::get_id());
      }
      jobs.pop_front();
    }
  }
}

// Threads start only when a list holds work beside the job its caller
// takes: one job at a time runs on the caller, with nothing beside it.
TEST(OrderedWork, ThreadsStartOnlyForWorkBesideTheCaller) {
  WorkerPool pool(3);
  Record record;
  {
    OrderedJobs<Job, Out> jobs(pool, 4, &run_job, &record);
    for (int n = 0; n < 5; ++n) {
      jobs.push({n, 10, false, 0});
      const auto taken = jobs.take_front();
      EXPECT_EQ(taken.out.thread, std::this_thread::get_id());
      EXPECT_FALSE(taken.beside_others);
      jobs.pop_front();
    }
  }
  EXPECT_EQ(record.started_on_workers.load(), 0);
  EXPECT_EQ(pool.threads(), 3u);
  EXPECT_TRUE(pool.active());
}

// One pool serves one list after another, each ending early or in full.
TEST(OrderedWork, APoolServesOneListAfterAnother) {
  WorkerPool pool(3);
  for (int round = 0; round < 20; ++round) {
    Record record;
    OrderedJobs<Job, Out> jobs(pool, 6, &run_job, &record);
    for (int n = 0; n < 30; ++n) jobs.push({n, n % 7, false, 0});
    const int take = round % 2 == 0 ? 30 : round;
    for (int n = 0; n < take; ++n) {
      EXPECT_EQ(jobs.take_front().out.number, n);
      jobs.pop_front();
    }
  }
}

// The task list runs every task once, each on a slot of its own thread, and
// the caller runs those no worker has begun while it waits; without workers
// each runs at once on the caller. A pool serves an ordered list after it.
TEST(TaskJobs, EveryTaskRunsOnceOnItsThreadsSlot) {
  for (const unsigned threads : POOL_SIZES) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    constexpr int TASKS = 300;
    std::vector<int> runs(TASKS, 0);
    std::vector<std::size_t> slots(TASKS, 0);
    std::vector<std::thread::id> ids(TASKS);
    int done = 0;  // under the pool's lock
    std::size_t slot_count = 0;
    {
      TaskJobs tasks(pool);
      slot_count = tasks.slots();
      EXPECT_EQ(tasks.has_threads(), threads > 0);
      for (int t = 0; t < TASKS; ++t) {
        tasks.submit([&, t](std::size_t slot) {
          ++runs[t];
          slots[t] = slot;
          ids[t] = std::this_thread::get_id();
          tasks.finish([&] { ++done; });
        });
        if (threads == 0) {
          EXPECT_EQ(runs[t], 1);
        }
      }
      tasks.wait_until([&] { return done == TASKS; });
    }
    EXPECT_EQ(slot_count, std::size_t{pool.threads()} + 1);
    for (int t = 0; t < TASKS; ++t) {
      EXPECT_EQ(runs[t], 1) << t;
      EXPECT_LT(slots[t], slot_count) << t;
      // Slot 0 is the caller's; no two threads share a slot.
      EXPECT_EQ(slots[t] == 0, ids[t] == std::this_thread::get_id()) << t;
      for (int u = 0; u < t; ++u)
        if (slots[u] == slots[t]) {
          EXPECT_EQ(ids[u], ids[t]) << t << " " << u;
        }
    }
    Record record;
    OrderedJobs<Job, Out> jobs(pool, 4, &run_job, &record);
    for (int n = 0; n < 10; ++n) jobs.push({n});
    for (int n = 0; n < 10; ++n) {
      EXPECT_EQ(jobs.take_front().out.number, n);
      jobs.pop_front();
    }
  }
}

// Under an address-space limit the workers' stacks and heaps would count
// against what the one-thread order needs: none are started.
TEST(IndexerWorkerThreads, NoneUnderAnAddressSpaceLimit) {
#ifndef _WIN32
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
  rlimit limited = before;
  limited.rlim_cur = std::size_t{1} << 46;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
  EXPECT_EQ(indexer_worker_threads(), 0u);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &before), 0);
#endif
}

}  // namespace
}  // namespace kesu::index
