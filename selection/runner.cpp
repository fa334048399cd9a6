// The tasks' runner on std::thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "selection.h"

namespace selection {

namespace {

// `task` counts from zero and the message from one: task 0 of 5 reads "path 1 of 5".
std::string finished(std::size_t task, std::size_t count, double seconds) {
  char line[96];
  std::snprintf(line, sizeof line, "path %zu of %zu done in %.2f s", task + 1, count, seconds);
  return line;
}

}  // namespace

Runner runOnThreads(std::int32_t threads, hooks::InterruptQuery interrupt,
                    std::function<void(const std::string&)> progress) {
  // The arguments are captured by value, so the runner can outlive this call. `results` must
  // already have one slot per task.
  return [threads, interrupt, progress](const std::vector<Task>& tasks, std::vector<TaskResult>& results,
                                          const TaskSolver& solveOne) {
    using clock = std::chrono::steady_clock;
    const std::size_t count = tasks.size();
    // A thread count of zero or less means one, and there are never more workers than tasks.
    const std::size_t workers = std::min<std::size_t>(threads > 0 ? threads : 1, count);
    if (workers <= 1) {
      // Without a pool the tasks run on the caller's thread, so the solver can ask the interrupt
      // query directly and exceptions pass straight through.
      const std::function<bool()> stop = [&] { return interrupt(); };
      for (std::size_t t = 0; t < count; ++t) {
        const auto begin = clock::now();
        results[t] = solveOne(tasks[t], stop);
        if (progress) progress(finished(t, count, std::chrono::duration<double>(clock::now() - begin).count()));
      }
      return;
    }
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::condition_variable changed;
    // A negative time marks a task as not finished yet.
    std::vector<double> seconds(count, -1.0);
    std::exception_ptr failure;
    std::size_t done = 0;
    // Workers read the flag and never call the interrupt query, which stays on the calling thread.
    const std::function<bool()> stop = [&] { return stopping.load(std::memory_order_relaxed); };
    auto work = [&] {
      for (;;) {
        // The atomic increment gives each index to one worker, so `results[t]` can be written
        // without the lock.
        const std::size_t t = next.fetch_add(1);
        if (t >= count || stopping.load()) break;
        const auto begin = clock::now();
        try {
          results[t] = solveOne(tasks[t], stop);
        } catch (...) {
          std::lock_guard<std::mutex> guard(lock);
          // The first exception is kept; later ones are often just a consequence of stopping.
          if (!failure) failure = std::current_exception();
          stopping = true;
        }
        std::lock_guard<std::mutex> guard(lock);
        seconds[t] = std::chrono::duration<double>(clock::now() - begin).count();
        // Failed tasks are counted as well.
        ++done;
        changed.notify_one();
      }
      std::lock_guard<std::mutex> guard(lock);
      changed.notify_one();
    };
    std::vector<std::thread> pool;
    pool.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) pool.emplace_back(work);
    // Progress in task order, each line once its task and those before it are done.
    std::size_t reported = 0;
    bool asked = false;
    {
      std::unique_lock<std::mutex> guard(lock);
      while (done < count && !stopping) {
        // The timeout makes the query below run about every 20 ms even when no task finishes.
        changed.wait_for(guard, std::chrono::milliseconds(20));
        while (progress && reported < count && seconds[reported] >= 0.0) {
          const std::string line = finished(reported, count, seconds[reported]);
          ++reported;
          // The lock is released during the callback so that a slow one does not hold up the
          // workers.
          guard.unlock();
          progress(line);
          guard.lock();
        }
        if (interrupt.requested != nullptr) {
          guard.unlock();
          asked = interrupt();
          guard.lock();
          if (asked) stopping = true;
        }
      }
    }
    // Joining must precede any throw: the workers use these locals, and destroying a joinable
    // thread ends the program.
    for (auto& thread : pool) thread.join();
    // An interrupt takes precedence over failures, which stopping the solvers may itself have
    // caused.
    if (asked) throw Interrupted("the selection was interrupted");
    if (failure) std::rethrow_exception(failure);
    if (progress) {
      // The loop above can end before the last times were reported, so the remaining lines are
      // sent here.
      for (; reported < count; ++reported) progress(finished(reported, count, seconds[reported]));
    }
  };
}

Runner runnerFor(const Execution& execution) {
  return execution.runner ? execution.runner
                          : runOnThreads(execution.threads, execution.interrupt, execution.progress);
}

}  // namespace selection
