// A line on a terminal that shows, once a run has taken a while, what it is
// doing, redrawn in place and cleared when the run ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "common/progress.h"

class progress_meter {
 public:
  // Draws on out every `every`, from `after` on; nothing for a run that
  // ends sooner.
  progress_meter(std::FILE *out, std::chrono::milliseconds after, std::chrono::milliseconds every);
  ~progress_meter();
  progress_meter(const progress_meter &) = delete;
  progress_meter &operator=(const progress_meter &) = delete;

  // What the run is doing now; callable from any thread.
  void report(std::string_view stage, double done);
  Progress callback() {
    return [this](std::string_view stage, double done) { report(stage, done); };
  }

 private:
  void watch();
  void draw(std::chrono::steady_clock::duration elapsed);

  std::FILE *out_;
  std::chrono::milliseconds after_, every_;
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool drawn_ = false;
  std::string stage_;
  double done_ = -1;
  std::thread thread_;
};

// The line drawn for a stage, how much of it is done and the time so far:
// "polyfit: summing powers 45% (3 s)".
std::string progress_line(std::string_view stage, double done, double seconds);
