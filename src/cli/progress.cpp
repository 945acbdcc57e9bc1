#include "cli/progress.h"

#include <cmath>

progress_meter::progress_meter(std::FILE *out, std::chrono::milliseconds after, std::chrono::milliseconds every)
    : out_(out), after_(after), every_(every), start_(std::chrono::steady_clock::now()) {
  thread_ = std::thread([this] { watch(); });
}

progress_meter::~progress_meter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  if (drawn_) {
    // The line goes, so that what follows starts on a clean one.
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
  }
}

void progress_meter::report(std::string_view stage, double done) {
  std::lock_guard<std::mutex> lock(mutex_);
  stage_.assign(stage.data(), stage.size());
  done_ = done;
}

void progress_meter::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (wake_.wait_for(lock, after_, [this] { return stop_; })) return;
  do draw(std::chrono::steady_clock::now() - start_);
  while (!wake_.wait_for(lock, every_, [this] { return stop_; }));
}

void progress_meter::draw(std::chrono::steady_clock::duration elapsed) {
  if (stage_.empty()) return;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  std::fprintf(out_, "\r%s\033[K", progress_line(stage_, done_, seconds).c_str());
  std::fflush(out_);
  drawn_ = true;
}

std::string progress_line(std::string_view stage, double done, double seconds) {
  std::string line = "polyfit: ";
  line.append(stage.data(), stage.size());
  if (done >= 0) line += " " + std::to_string(static_cast<int>(std::floor(std::fmin(done, 1.0) * 100))) + "%";
  line += " (" + std::to_string(static_cast<long>(seconds)) + " s)";
  return line;
}
