// Work split among threads: watched by the calling thread (run_crew),
// shared with it (run_parts), or shared in steps taken together (run_team).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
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
  // the jobs ended, under `ending`: the watch wakes as the last ends, not
  // at its next look
  unsigned finished = 0;
  std::mutex ending;
  std::condition_variable ended;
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
        const std::lock_guard<std::mutex> hold(ending);
        if (++finished == count) ended.notify_one();
      });
  } catch (const std::exception &) {
    stop = true;
    for (std::thread &t : crew) t.join();
    return false;
  }
  std::exception_ptr told;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(ending);
      if (ended.wait_for(hold, std::chrono::milliseconds(5), [&] { return finished == count; })) break;
    }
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

// Runs part(t) for every t < count: t = 0 on this thread, the others on
// threads of their own where they can be had, else here in turn. Once all
// have ended, the first exception of a part, in the order of t, is thrown;
// a part that throws sets stop, which the others may look at.
template <typename Part>
void run_parts(unsigned count, std::atomic<bool> &stop, const Part &part) {
  std::vector<std::exception_ptr> failed(count);
  const auto guarded = [&](unsigned t) {
    try {
      part(t);
    } catch (...) {
      failed[t] = std::current_exception();
      stop = true;
    }
  };
  std::vector<std::thread> crew;
  unsigned started = 1;
  try {
    crew.reserve(count);
    for (; started < count; started++) crew.emplace_back(guarded, started);
  } catch (const std::exception &) {
  }
  for (unsigned t = started; t < count; t++) guarded(t);  // no thread to be had for these
  if (count > 0) guarded(0);
  for (std::thread &t : crew) t.join();
  for (const std::exception_ptr &e : failed)
    if (e) std::rethrow_exception(e);
}

// Parts that go in steps together, each waiting at step() for the others
// (see run_team).
class Team {
 public:
  Team() = default;
  Team(const Team &) = delete;
  Team &operator=(const Team &) = delete;

  unsigned size() const { return size_; }
  // Waits until every part has come to the same step; false where a part
  // has failed instead, and the others should end without waiting again.
  // A short spin, then the processor given up: steps take tens of
  // microseconds, and the parts may be more than the cores free.
  bool step() {
    const unsigned generation = generation_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == size_) {
      arrived_.store(0, std::memory_order_relaxed);
      generation_.fetch_add(1, std::memory_order_release);
    } else {
      for (unsigned spins = 0; generation_.load(std::memory_order_acquire) == generation; spins++) {
        if (failed_.load(std::memory_order_acquire)) return false;
        if (spins >= 2048) std::this_thread::yield();
      }
    }
    return !failed_.load(std::memory_order_acquire);
  }
  void fail() { failed_.store(true, std::memory_order_release); }

 private:
  template <typename Part>
  friend void run_team(unsigned count, const Part &part);
  unsigned size_ = 1;
  std::atomic<unsigned> arrived_{0}, generation_{0};
  std::atomic<bool> failed_{false};
};

// Runs part(t, team) for every t < team.size() at once, the size at most
// count: t = 0 on this thread, the others each on a thread of its own, as
// many as can be had (the size is told before any part begins). Once all
// have ended, the first exception of a part, in the order of t, is thrown;
// a part that throws fails the team's steps.
template <typename Part>
void run_team(unsigned count, const Part &part) {
  Team team;
  std::vector<std::exception_ptr> failed(std::max(count, 1U));
  std::atomic<bool> go{false};
  const auto guarded = [&](unsigned t) {
    while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
    try {
      part(t, team);
    } catch (...) {
      failed[t] = std::current_exception();
      team.fail();
    }
  };
  std::vector<std::thread> crew;
  try {
    crew.reserve(count);
    for (unsigned t = 1; t < count; t++) crew.emplace_back(guarded, t);
  } catch (const std::exception &) {
  }
  team.size_ = static_cast<unsigned>(crew.size()) + 1;
  go.store(true, std::memory_order_release);
  guarded(0);
  for (std::thread &t : crew) t.join();
  for (const std::exception_ptr &e : failed)
    if (e) std::rethrow_exception(e);
}
