// Work split among threads that the calling thread watches: the one way the
// exact fit's passes over the points use every core.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

// Runs job(t, stop) for every t < count, each on a thread of its own, while
// this thread calls watch() every few milliseconds. watch may throw (a
// progress report told to stop): the jobs are then told to stop, and what
// it threw is thrown here once all have ended. A job looks at stop now and
// then and ends early when it is set. Otherwise the first exception of a
// job, in the order of t, is thrown once all have ended.
//
// Where a thread cannot be had (its stack past the memory the process may
// map, ...), those started are stopped and false is returned, nothing
// thrown: the caller then does the work another way, one thread alone.
template <typename Job, typename Watch>
bool run_crew(unsigned count, const Job &job, const Watch &watch) {
  std::vector<std::exception_ptr> errors(count);
  std::atomic<bool> stop{false};
  std::atomic<unsigned> finished{0};
  std::vector<std::thread> crew;
  crew.reserve(count);
  try {
    for (unsigned t = 0; t < count; t++)
      crew.emplace_back([&, t] {
        try {
          job(t, stop);
        } catch (...) {
          errors[t] = std::current_exception();
        }
        finished++;
      });
  } catch (const std::exception &) {
    stop = true;
    for (std::thread &t : crew) t.join();
    return false;
  }
  std::exception_ptr told;
  while (finished < count) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (told) continue;
    try {
      watch();
    } catch (...) {
      told = std::current_exception();
      stop = true;
    }
  }
  for (std::thread &t : crew) t.join();
  if (told) std::rethrow_exception(told);
  for (const std::exception_ptr &e : errors)
    if (e) std::rethrow_exception(e);
  return true;
}
