// The compiled core of the Python package: the library's Data, fit and
// figures, each long call on a worker thread while the caller waits
// without the interpreter's lock and answers Ctrl-C. The package's Python
// layer (polyfit/__init__.py) holds the conventions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "polyfit/polyfit.h"

namespace py = pybind11;

namespace {

// The library's errors as the exceptions Python users know.
struct Undetermined : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct OutOfMemory : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct Interrupted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void rethrow(const polyfit::Error &e) {
  switch (e.code()) {
    case polyfit::ErrorCode::Undetermined: throw Undetermined(e.what());
    case polyfit::ErrorCode::OutOfMemory: throw OutOfMemory(e.what());
    case polyfit::ErrorCode::Interrupted: throw Interrupted(e.what());
    default: break;
  }
  std::string where;
  if (e.line() > 0) where = "line " + std::to_string(e.line()) + (e.column() > 0 ? ":" + std::to_string(e.column()) : "") + ": ";
  throw py::value_error(where + e.what());
}

template <typename F>
auto guarded(F f) {
  try {
    return f();
  } catch (const polyfit::Error &e) {
    rethrow(e);
  }
}

// How often a waiting caller looks for a signal: well inside the second a
// user waits for Ctrl-C to be heard, and too seldom to cost the fit.
constexpr std::chrono::milliseconds SIGNAL_SLICE(50);

// The thread a caller's thread runs its library calls on, kept from call
// to call: a thread made for each would cost a small fit several times its
// time, the library's caches being a thread's and cold in a new one.
// It ends, freeing them, with the caller's thread.
class Worker {
 public:
  Worker() : thread_([this] { serve(); }) {}
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Worker(const Worker &) = delete;
  Worker &operator=(const Worker &) = delete;

  // job must not throw; the caller waits for it before it runs another.
  void start(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = std::move(job);
      busy_ = true;
    }
    wake_.notify_one();
  }
  // Whether the job has ended, waiting up to slice for it. Its end is
  // told under this object's lock, not through the caller's own objects,
  // which the caller may destroy the moment it hears.
  bool wait(std::chrono::milliseconds slice) {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_.wait_for(lock, slice, [this] { return !busy_; });
  }

 private:
  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return quit_ || busy_; });
      if (!busy_) break;
      std::function<void()> job = std::move(job_);
      lock.unlock();
      job();
      job = nullptr;  // what it holds goes before its end is told
      lock.lock();
      busy_ = false;
      ended_.notify_all();
    }
    lock.unlock();
    polyfit::release_thread_caches();
  }

  std::mutex mutex_;
  std::condition_variable wake_, ended_;
  std::function<void()> job_;
  bool busy_ = false, quit_ = false;
  std::thread thread_;  // last: it starts serving once the rest is made
};

// A worker for one call: the calling thread's own, made at its first call
// and kept; or, for a call made while that one is at work (from a signal
// handler that runs while its caller waits), one of the call's own.
// std::system_error where no thread can be had.
class Lease {
 public:
  Lease() {
    thread_local std::unique_ptr<Worker> kept;
    thread_local pid_t owner = 0;
    // One inherited through fork has no thread behind it in the child,
    // and is left as it is: ending it would wait for that thread forever.
    if (kept && owner != getpid()) {
      static_cast<void>(kept.release());
      in_use() = false;
    }
    if (in_use()) {
      own_ = std::make_unique<Worker>();
      worker_ = own_.get();
      return;
    }
    if (!kept) {
      kept = std::make_unique<Worker>();
      owner = getpid();
    }
    worker_ = kept.get();
    in_use() = true;
  }
  ~Lease() {
    if (!own_) in_use() = false;
  }
  Lease(const Lease &) = delete;
  Lease &operator=(const Lease &) = delete;
  Worker *operator->() const { return worker_; }

 private:
  static bool &in_use() {
    thread_local bool used = false;
    return used;
  }
  std::unique_ptr<Worker> own_;
  Worker *worker_ = nullptr;
};

bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

// work(stop), a library call that touches no Python object, on the
// caller's worker. Python runs its signal handlers only on the main thread
// and only with the lock, so a fit of minutes on the caller's own thread
// would keep Ctrl-C from it: the caller waits instead, without the lock,
// taking it back every slice to let the handlers run. A handler that
// raises sets stop, which the library looks for in its long stages; the
// work is waited for, so nothing of the call outlives it, and the
// handler's exception (KeyboardInterrupt) is raised. Calls that take no
// stop flag still leave the lock to other threads, and a signal is raised
// as soon as they end.
template <typename F>
auto interruptible(F work) {
  using T = decltype(work(static_cast<const std::atomic<bool> *>(nullptr)));
  std::atomic<bool> stop{false};
  std::optional<T> value;
  std::exception_ptr failure;
  std::optional<py::error_already_set> raised;
  {
    py::gil_scoped_release unlocked;
    std::optional<Lease> worker;
    try {
      worker.emplace();
    } catch (const std::system_error &) {
      // A process at its limit of threads still fits, on this thread,
      // where only Ctrl-C goes unheard until the call ends.
      return guarded([&] { return work(nullptr); });
    }
    (*worker)->start([&] {
      try {
        value.emplace(work(&stop));
      } catch (...) {
        failure = std::current_exception();
      }
    });
    while (!(*worker)->wait(SIGNAL_SLICE)) {
      // A thread taking the lock while the interpreter shuts down is ended
      // where it stands, under the work that uses its objects.
      if (raised || finalizing()) continue;
      py::gil_scoped_acquire locked;
      if (PyErr_CheckSignals() != 0) {
        raised.emplace();
        stop.store(true);
      }
    }
  }
  if (raised) throw *raised;  // even where the work ended first: the handler's exception is taken
  if (failure) guarded([&]() -> int { std::rethrow_exception(failure); });
  return std::move(*value);
}

std::vector<double> doubles(const py::array_t<double, py::array::c_style | py::array::forcecast> &a) {
  const auto r = a.unchecked<1>();
  std::vector<double> v(static_cast<std::size_t>(r.shape(0)));
  for (py::ssize_t i = 0; i < r.shape(0); i++) v[static_cast<std::size_t>(i)] = r(i);
  return v;
}

py::array_t<double> array_of(const std::vector<double> &v) { return py::array_t<double>(v.size(), v.data()); }

// The fit of points or of their sums.
template <typename Source>
polyfit::Result fit_from(const Source &source, int degree, bool choose, const std::vector<std::string> &predict_at,
                         const std::string &level) {
  polyfit::Options o;
  o.degree = degree;
  o.choose = choose;
  o.predict_at = predict_at;
  o.level = level;
  return interruptible([&](const std::atomic<bool> *stop) {
    o.interrupt = stop;
    return polyfit::fit(source, o);
  });
}

// The fit at more x, each figure as its correctly rounded double (NaN
// where the fit cannot give it), read on the worker too: the first read
// of a figure refines its enclosure, which can take a while.
py::tuple predict(const polyfit::Result &r, const std::vector<std::string> &xs) {
  struct Columns {
    std::vector<double> fitted, standard_error, lower, upper;
  };
  const Columns c = interruptible([&](const std::atomic<bool> *) {
    Columns out;
    for (const polyfit::Prediction &p : r.predict(xs)) {
      out.fitted.push_back(p.fitted.value());
      out.standard_error.push_back(p.standard_error.value());
      out.lower.push_back(p.lower.value());
      out.upper.push_back(p.upper.value());
    }
    return out;
  });
  return py::make_tuple(array_of(c.fitted), array_of(c.standard_error), array_of(c.lower), array_of(c.upper));
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The compiled core of polyfit; use the package polyfit.";
  static py::exception<Undetermined> undetermined(m, "UndeterminedError", PyExc_ValueError);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Undetermined &e) {
      undetermined(e.what());
    } catch (const OutOfMemory &e) {
      PyErr_SetString(PyExc_MemoryError, e.what());
    } catch (const Interrupted &e) {
      // A stop the caller did not ask for here is still a stop.
      PyErr_SetString(PyExc_KeyboardInterrupt, e.what());
    }
  });

  py::class_<polyfit::Data>(m, "Data", "Points to fit, each value exact: what polyfit.read gives. They pickle.")
      .def_static("from_doubles",
                  [](py::array_t<double, py::array::c_style | py::array::forcecast> x,
                     py::array_t<double, py::array::c_style | py::array::forcecast> y, py::object w) {
                    const std::vector<double> vx = doubles(x), vy = doubles(y);
                    const std::vector<double> vw = w.is_none() ? std::vector<double>() : doubles(w.cast<py::array_t<double>>());
                    return guarded([&] { return polyfit::Data::from_doubles(vx, vy, vw); });
                  })
      .def_static("from_strings",
                  [](const std::vector<std::string> &x, const std::vector<std::string> &y,
                     const std::vector<std::string> &w) { return guarded([&] { return polyfit::Data::from_strings(x, y, w); }); })
      .def_static("from_text",
                  [](const std::string &text, const std::string &x, const std::string &y, const std::string &w) {
                    return interruptible([&](const std::atomic<bool> *stop) {
                      polyfit::TextOptions o;
                      o.x = x;
                      o.y = y;
                      o.w = w;
                      // The reader has no stop flag of its own, but it tells
                      // its progress every 65,536 lines, and a stop thrown
                      // from there ends it as the fit's own stop ends a fit.
                      o.progress = [stop](std::string_view, double) {
                        if (stop->load(std::memory_order_relaxed))
                          throw polyfit::Error(polyfit::ErrorCode::Interrupted, "interrupted");
                      };
                      return polyfit::Data::from_text(text, o);
                    });
                  })
      .def("__len__", &polyfit::Data::size)
      .def_property_readonly("rows_missing", &polyfit::Data::rows_missing, "Rows left out for a missing value.")
      .def_property_readonly("header", &polyfit::Data::header, "The file's header line, each field as read; [] where it had none.")
      .def(py::pickle([](const polyfit::Data &d) { return py::bytes(d.to_bytes()); },
                      [](const py::bytes &b) {
                        const std::string bytes = b;
                        return guarded([&] { return polyfit::Data::from_bytes(bytes); });
                      }));

  py::class_<polyfit::Figure>(m, "Figure")
      .def_property_readonly("available", &polyfit::Figure::available)
      .def_property_readonly("infinite", &polyfit::Figure::infinite)
      .def("value", &polyfit::Figure::value)
      .def("text", &polyfit::Figure::text, py::arg("digits") = 0)
      .def_property_readonly("rational", &polyfit::Figure::rational)
      .def("exact", [](const polyfit::Figure &f) { return guarded([&] { return f.exact(); }); });

  py::class_<polyfit::Prediction>(m, "Prediction")
      .def_readonly("x", &polyfit::Prediction::x)
      .def_readonly("fitted", &polyfit::Prediction::fitted)
      .def_readonly("standard_error", &polyfit::Prediction::standard_error)
      .def_readonly("lower", &polyfit::Prediction::lower)
      .def_readonly("upper", &polyfit::Prediction::upper);

  py::class_<polyfit::DegreeRow>(m, "DegreeRow")
      .def_readonly("degree", &polyfit::DegreeRow::degree)
      .def_readonly("residual_sd", &polyfit::DegreeRow::residual_sd)
      .def_readonly("r_squared", &polyfit::DegreeRow::r_squared)
      .def_readonly("aic", &polyfit::DegreeRow::aic)
      .def_readonly("bic", &polyfit::DegreeRow::bic)
      .def_readonly("cross_validation", &polyfit::DegreeRow::cross_validation)
      .def_readonly("cross_validation_se", &polyfit::DegreeRow::cross_validation_se);

  // A Result as bytes reads the sums again, and back fits again: neither
  // is quick on many points, so both leave the lock.
  const auto result_bytes = [](const polyfit::Result &r) {
    return py::bytes(interruptible([&](const std::atomic<bool> *) { return r.to_bytes(); }));
  };
  const auto result_from_bytes = [](const py::bytes &b) {
    const std::string bytes = b;
    return interruptible([&](const std::atomic<bool> *) { return polyfit::Result::from_bytes(bytes); });
  };
  py::class_<polyfit::Result>(m, "Result")
      .def_readonly("degree", &polyfit::Result::degree)
      .def_readonly("points", &polyfit::Result::points)
      .def_readonly("dof", &polyfit::Result::dof)
      .def_readonly("rows_missing", &polyfit::Result::rows_missing)
      .def_readonly("coefficients", &polyfit::Result::coefficients)
      .def_readonly("standard_errors", &polyfit::Result::standard_errors)
      .def_readonly("residual_sd", &polyfit::Result::residual_sd)
      .def_readonly("r_squared", &polyfit::Result::r_squared)
      .def_readonly("regression_ss", &polyfit::Result::regression_ss)
      .def_readonly("residual_ss", &polyfit::Result::residual_ss)
      .def_readonly("f_statistic", &polyfit::Result::f_statistic)
      .def_readonly("predictions", &polyfit::Result::predictions)
      .def_readonly("degrees", &polyfit::Result::degrees)
      .def_readonly("chosen", &polyfit::Result::chosen)
      .def_readonly("level", &polyfit::Result::level)
      .def("predict", &predict, py::arg("xs"))
      .def("to_bytes", result_bytes)
      .def_static("from_bytes", result_from_bytes)
      .def("__eq__",
           [](const polyfit::Result &a, const polyfit::Result &b) {
             return interruptible([&](const std::atomic<bool> *) { return a == b; });
           },
           py::is_operator())
      .def(py::pickle(result_bytes, result_from_bytes));

  py::class_<polyfit::Sums>(m, "Sums",
                            "The exact sufficient statistics of some points for every fit up to a largest degree\n"
                            "(polyfit.sums makes them). a + b is exactly the Sums of both sets of points, in any\n"
                            "order and grouping, and polyfit.fit(s, k), k <= largest_degree, is the fit of all\n"
                            "their points to the bit: sum a large data set in pieces, anywhere, and fit once.\n"
                            "They pickle (to_bytes / from_bytes) and compare equal after the round trip.")
      .def_static(
          "of",
          [](const polyfit::Data &d, int largest) {
            return interruptible([&](const std::atomic<bool> *) { return polyfit::Sums::of(d, largest); });
          },
          py::arg("data"), py::arg("largest_degree"))
      .def("__add__", [](const polyfit::Sums &a, const polyfit::Sums &b) { return guarded([&] { return a + b; }); },
           "The Sums of both sets of points, exactly; ValueError for different largest degrees.")
      .def("__eq__", [](const polyfit::Sums &a, const polyfit::Sums &b) { return a == b; }, py::is_operator())
      .def_property_readonly("points", &polyfit::Sums::points, "Points of non-zero weight.")
      .def_property_readonly("largest_degree", &polyfit::Sums::largest_degree, "The highest degree they can fit.")
      .def("to_bytes", [](const polyfit::Sums &s) { return py::bytes(s.to_bytes()); },
           "As bytes, to be stored or sent; Sums.from_bytes gives them back.")
      .def_static(
          "from_bytes",
          [](const py::bytes &b) {
            const std::string bytes = b;
            return guarded([&] { return polyfit::Sums::from_bytes(bytes); });
          },
          "Sums from the bytes of to_bytes; ValueError for other bytes.")
      .def(py::pickle([](const polyfit::Sums &s) { return py::bytes(s.to_bytes()); },
                      [](const py::bytes &b) {
                        const std::string bytes = b;
                        return guarded([&] { return polyfit::Sums::from_bytes(bytes); });
                      }));

  // fit over points, or over their sums: the same options either way.
  m.def("fit_sums", &fit_from<polyfit::Sums>, py::arg("sums"), py::arg("degree"), py::arg("choose") = false,
        py::arg("predict_at") = std::vector<std::string>(), py::arg("level") = "0.95");
  m.def("fit", &fit_from<polyfit::Data>, py::arg("data"), py::arg("degree"), py::arg("choose") = false,
        py::arg("predict_at") = std::vector<std::string>(), py::arg("level") = "0.95");
}
