// The compiled core of the Python package: the library's Data, fit and
// figures, each long call without the interpreter's lock, a fit or a read
// ended by Ctrl-C. The package's Python layer (polyfit/__init__.py) holds
// the conventions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>

#include "plot/picture.h"
#include "polyfit/polyfit.h"
#include "report/points.h"
#include "report/report.h"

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

// Calls made on a thread leave the library's caches there, freed when it
// ends.
void keep_caches_to_the_end() {
  struct Release {
    ~Release() { polyfit::release_thread_caches(); }
  };
  thread_local Release release;
  static_cast<void>(release);
}

// work(), a library call that touches no Python object, without the lock:
// other threads run meanwhile.
template <typename F>
auto unlocked(F work) {
  keep_caches_to_the_end();
  py::gil_scoped_release released;
  return guarded(work);
}

bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

// How often a long call lets signal handlers run: well inside the second a
// user waits for Ctrl-C to be heard, and too seldom to cost the call.
constexpr std::chrono::milliseconds SIGNAL_SLICE(50);

// Ctrl-C for a call without the lock. Python runs its signal handlers only
// on the main thread and only with the lock, which a fit of minutes would
// keep from them. The library tells its progress in its long stages, where
// it also looks for its stop flag: there, on the main thread and once a
// slice, the call takes the lock back for the handlers to run, and one
// that raises (KeyboardInterrupt) sets the flag; the call then ends and
// the handler's exception is raised. A worker thread for the call, with
// the caller waiting for it, would hear Ctrl-C no sooner (the flag is
// looked for in the same places) and cost a small fit more than the fit.
class Listener {
 public:
  Listener() : state_(std::make_shared<State>()) { state_->main = _PyOS_IsMainThread() != 0; }

  // The library's stop flag and a progress function that listens. A
  // Result keeps both to refine its figures later: they stay valid, and
  // once the call has ended they neither listen nor stop.
  const std::atomic<bool> *flag() const { return &state_->stop; }
  std::function<void(std::string_view, double)> progress(bool throws) const {
    return [state = state_, throws](std::string_view, double) {
      if (state->heard() && throws) throw polyfit::Error(polyfit::ErrorCode::Interrupted, "interrupted");
    };
  }

  // work() without the lock, its errors as Python's, and a handler's
  // exception raised even where the work ended first: it is taken.
  template <typename F>
  auto run(F work) {
    keep_caches_to_the_end();
    std::optional<decltype(work())> value;
    try {
      py::gil_scoped_release released;
      value.emplace(work());
      state_->open = false;
    } catch (const polyfit::Error &e) {
      state_->open = false;
      if (!state_->raised) rethrow(e);
    } catch (...) {
      state_->open = false;
      if (!state_->raised) throw;
    }
    if (state_->raised) {
      // Not kept in what may outlive the lock.
      const py::error_already_set raised = std::move(*state_->raised);
      state_->raised.reset();
      throw raised;
    }
    return std::move(*value);
  }

 private:
  struct State {
    std::atomic<bool> stop{false}, open{true};
    bool main = false;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    std::optional<py::error_already_set> raised;

    // Whether a handler has raised. The lock is not taken while the
    // interpreter shuts down, when taking it would end the thread where
    // it stands.
    bool heard() {
      if (!open || raised || !main || finalizing()) return raised.has_value();
      const auto now = std::chrono::steady_clock::now();
      if (now - last < SIGNAL_SLICE) return false;
      last = now;
      py::gil_scoped_acquire locked;
      if (PyErr_CheckSignals() != 0) {
        raised.emplace();
        stop.store(true);
      }
      return raised.has_value();
    }
  };
  std::shared_ptr<State> state_;
};

std::vector<double> doubles(const py::array_t<double, py::array::c_style | py::array::forcecast> &a) {
  const auto r = a.unchecked<1>();
  std::vector<double> v(static_cast<std::size_t>(r.shape(0)));
  for (py::ssize_t i = 0; i < r.shape(0); i++) v[static_cast<std::size_t>(i)] = r(i);
  return v;
}

py::array_t<double> array_of(const std::vector<double> &v) { return py::array_t<double>(v.size(), v.data()); }

// A view of bytes the caller holds, which no one may change.
std::string_view bytes_view(const py::object &b) {
  char *data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(b.ptr(), &data, &size) != 0) throw py::error_already_set();
  return std::string_view(data, static_cast<std::size_t>(size));
}

// polyfit.dask's reading rules, as the command line's options give them.
polyfit::TextOptions block_options(const std::string &x, const std::string &y, const std::string &w,
                                   const std::string &sep, int header, bool decimal_comma,
                                   const std::vector<std::string> &na, bool missing_is_error) {
  polyfit::TextOptions o;
  o.x = x;
  o.y = y;
  o.w = w;
  o.separator = sep.empty() ? 0 : sep[0];
  o.header = header;
  o.decimal_comma = decimal_comma;
  o.missing.insert(o.missing.end(), na.begin(), na.end());
  o.missing_is_error = missing_is_error;
  return o;
}

// The fit of points or of their sums.
template <typename Source>
polyfit::Result fit_from(const Source &source, int degree, bool choose, const std::vector<std::string> &predict_at,
                         const std::string &level) {
  polyfit::Options o;
  o.degree = degree;
  o.choose = choose;
  o.predict_at = predict_at;
  o.level = level;
  Listener listener;
  o.interrupt = listener.flag();
  o.progress = listener.progress(false);
  return listener.run([&] { return polyfit::fit(source, o); });
}

// The fit at more x, each figure as its correctly rounded double (NaN
// where the fit cannot give it), read without the lock too: the first
// read of a figure refines its enclosure, which can take a while.
py::tuple predict(const polyfit::Result &r, const std::vector<std::string> &xs) {
  // The figures of a prediction, in the order of the package's Predicted.
  const polyfit::Figure polyfit::Prediction::*const figures[] = {
      &polyfit::Prediction::fitted,           &polyfit::Prediction::standard_error,
      &polyfit::Prediction::lower,            &polyfit::Prediction::upper,
      &polyfit::Prediction::confidence_lower, &polyfit::Prediction::confidence_upper};
  const auto c = unlocked([&] {
    std::vector<std::vector<double>> out(std::size(figures));
    for (const polyfit::Prediction &p : r.predict(xs))
      for (std::size_t k = 0; k < out.size(); k++) out[k].push_back((p.*figures[k]).value());
    return out;
  });
  py::tuple columns(c.size());
  for (std::size_t k = 0; k < c.size(); k++) columns[k] = array_of(c[k]);
  return columns;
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
                    return unlocked([&] { return polyfit::Data::from_doubles(vx, vy, vw); });
                  })
      .def_static("from_strings",
                  [](const std::vector<std::string> &x, const std::vector<std::string> &y,
                     const std::vector<std::string> &w) { return unlocked([&] { return polyfit::Data::from_strings(x, y, w); }); })
      .def_static("from_text",
                  [](const std::string &text, const std::string &x, const std::string &y, const std::string &w) {
                    polyfit::TextOptions o;
                    o.x = x;
                    o.y = y;
                    o.w = w;
                    // The reader has no stop flag of its own, but it tells
                    // its progress every 65,536 lines, and a stop thrown
                    // from there ends it as the fit's own stop ends a fit.
                    Listener listener;
                    o.progress = listener.progress(true);
                    return listener.run([&] { return polyfit::Data::from_text(text, o); });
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
      .def_readonly("upper", &polyfit::Prediction::upper)
      .def_readonly("confidence_lower", &polyfit::Prediction::confidence_lower)
      .def_readonly("confidence_upper", &polyfit::Prediction::confidence_upper);

  py::class_<polyfit::DegreeRow>(m, "DegreeRow")
      .def_readonly("degree", &polyfit::DegreeRow::degree)
      .def_readonly("residual_sd", &polyfit::DegreeRow::residual_sd)
      .def_readonly("r_squared", &polyfit::DegreeRow::r_squared)
      .def_readonly("aic", &polyfit::DegreeRow::aic)
      .def_readonly("bic", &polyfit::DegreeRow::bic)
      .def_readonly("cross_validation", &polyfit::DegreeRow::cross_validation)
      .def_readonly("cross_validation_se", &polyfit::DegreeRow::cross_validation_se);

  // A Result as bytes sums the points again, and back fits again: neither
  // is quick on many points.
  const auto result_bytes = [](const polyfit::Result &r) { return py::bytes(unlocked([&] { return r.to_bytes(); })); };
  const auto result_from_bytes = [](const py::bytes &b) {
    const std::string bytes = b;
    return unlocked([&] { return polyfit::Result::from_bytes(bytes); });
  };
  py::class_<polyfit::Result>(m, "Result")
      .def_readonly("degree", &polyfit::Result::degree)
      .def_readonly("points", &polyfit::Result::points)
      .def_readonly("dof", &polyfit::Result::dof)
      .def_readonly("rows_missing", &polyfit::Result::rows_missing)
      .def_readonly("coefficients", &polyfit::Result::coefficients)
      .def_readonly("standard_errors", &polyfit::Result::standard_errors)
      .def_readonly("t_values", &polyfit::Result::t_values)
      .def_readonly("p_values", &polyfit::Result::p_values)
      .def_readonly("confidence_lower", &polyfit::Result::confidence_lower)
      .def_readonly("confidence_upper", &polyfit::Result::confidence_upper)
      .def_readonly("covariance", &polyfit::Result::covariance)
      .def_readonly("correlation", &polyfit::Result::correlation)
      .def_readonly("residual_sd", &polyfit::Result::residual_sd)
      .def_readonly("r_squared", &polyfit::Result::r_squared)
      .def_readonly("regression_ss", &polyfit::Result::regression_ss)
      .def_readonly("residual_ss", &polyfit::Result::residual_ss)
      .def_readonly("f_statistic", &polyfit::Result::f_statistic)
      .def_readonly("f_p_value", &polyfit::Result::f_p_value)
      .def_readonly("log_likelihood", &polyfit::Result::log_likelihood)
      .def_readonly("aic", &polyfit::Result::aic)
      .def_readonly("bic", &polyfit::Result::bic)
      .def_readonly("predictions", &polyfit::Result::predictions)
      .def_readonly("degrees", &polyfit::Result::degrees)
      .def_readonly("chosen", &polyfit::Result::chosen)
      .def_readonly("level", &polyfit::Result::level)
      .def_property_readonly("statistics",
                             [](const polyfit::Result &r) {
                               py::dict out;  // by name, in the reports' order
                               for (const polyfit::Result::Statistic &s : r.statistics) out[py::str(s.name)] = s.figure;
                               return out;
                             })
      .def("predict", &predict, py::arg("xs"))
      .def(
          "diagnostics",
          [](const polyfit::Result &r, const polyfit::Data &data) {
            // each row's six figures as floats, NaN where a row has none
            return unlocked([&] {
              const polyfit::Diagnostics d = r.diagnostics(data);
              std::vector<std::vector<double>> columns(6, std::vector<double>(d.size()));
              // on every core, each row to its own place
              d.each_row(0, [&columns](std::size_t, const polyfit::PointRow &p) {
                const polyfit::Figure *f[] = {&p.fitted, &p.residual, &p.leverage, &p.rstandard, &p.rstudent,
                                              &p.cooks_distance};
                for (std::size_t c = 0; c < 6; c++) columns[c][p.row] = f[c]->value();
              });
              return columns;
            });
          },
          py::arg("data"))
      .def(
          "report",
          [](const polyfit::Result &r, const std::string &form, int digits) {
            if (form != "text" && form != "json" && form != "csv")
              throw py::value_error("the form must be text, json or csv, not \"" + form + "\"");
            if (digits < 0 || digits > 200) throw py::value_error("digits must be from 0 to 200");
            // The command line's report of the same fit: its digits are
            // decided here, without the lock.
            return unlocked([&] {
              std::vector<std::string> x;
              for (const polyfit::Prediction &p : r.predictions) x.push_back(p.x);
              // the text form shows no matrix; the others the covariance
              const report::Report made =
                  report::of(r, digits, x, report::PREDICTION, form == "text" ? 0 : report::COVARIANCE);
              return form == "json" ? report::json(made) : form == "csv" ? report::csv(made) : report::text(made);
            });
          },
          py::arg("form") = "text", py::arg("digits") = 0)
      .def("to_bytes", result_bytes)
      .def_static("from_bytes", result_from_bytes)
      .def("__eq__",
           [](const polyfit::Result &a, const polyfit::Result &b) {
             return unlocked([&] { return a == b; });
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
            return unlocked([&] { return polyfit::Sums::of(d, largest); });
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
  // Sums count no rows left out: those of the points they were made of,
  // counted as they were read, give the points' report.
  m.def(
      "fit_sums",
      [](const polyfit::Sums &sums, int degree, bool choose, const std::vector<std::string> &predict_at,
         const std::string &level, long rows_missing) {
        polyfit::Result r = fit_from(sums, degree, choose, predict_at, level);
        r.rows_missing = rows_missing;
        return r;
      },
      py::arg("sums"), py::arg("degree"), py::arg("choose") = false,
      py::arg("predict_at") = std::vector<std::string>(), py::arg("level") = "0.95", py::arg("rows_missing") = 0);
  // A block of a file's text into sums, for polyfit.dask: read and summed
  // without the lock, on a worker. What the reading finds wrong is given
  // back, not raised: the caller names the first in the files' order, and
  // counts the lines before the block to name its line.
  m.def(
      "column_bound",
      [](const std::vector<std::string> &places, long long max_digits) {
        return guarded([&] { return polyfit::column_bound(places, max_digits); });
      },
      py::arg("places"), py::arg("max_digits"));
  m.def(
      "sum_block",
      [](const py::object &head, const py::bytes &block, bool last, const std::string &x, const std::string &y,
         const std::string &w, int largest, const std::string &sep, int header, bool decimal_comma,
         const std::vector<std::string> &na, bool missing_is_error, long long max_digits, int max_degree,
         bool for_choice) {
        const std::string_view h = head.is_none() ? std::string_view() : bytes_view(head), b = bytes_view(block);
        const polyfit::TextOptions o = block_options(x, y, w, sep, header, decimal_comma, na, missing_is_error);
        // The block, or the error of its reading.
        using Got = std::pair<std::optional<polyfit::TextBlock>, std::optional<polyfit::Error>>;
        const Got got = unlocked([&] {
          try {
            return Got(polyfit::sum_text_block(h, b, last, o, largest, max_digits, max_degree, for_choice),
                       std::nullopt);
          } catch (const polyfit::Error &e) {
            if (e.code() != polyfit::ErrorCode::BadInput) throw;
            return Got(std::nullopt, e);
          }
        });
        // An error as (when, line, column, what): 0 as the lines are read,
        // 1 a negative weight once all are, 2 past the bounds on the work.
        const auto error = [](const polyfit::Error &e, int when) {
          return py::make_tuple(when, e.line(), e.column(), py::bytes(e.message()));
        };
        // (and last the block's places, for the bound on a column's digits
        // over all of them: polyfit.column_bound)
        if (!got.first) return py::make_tuple(py::none(), 0, 0, 0, -1, error(*got.second, 0), "");
        const polyfit::TextBlock &t = *got.first;
        const long head_length = t.head == std::string_view::npos ? -1 : static_cast<long>(t.head);
        if (t.late)
          return py::make_tuple(py::none(), t.rows, t.rows_missing, t.lines, head_length,
                                error(*t.late, t.late->code() == polyfit::ErrorCode::BadInput ? 1 : 2), t.places);
        // A file's start that holds not all of its head is read again with more.
        const bool short_start = h.empty() && t.head == std::string_view::npos;
        const py::object sums = short_start ? py::none() : for_choice ? py::cast(t.choice_sums) : py::cast(t.sums);
        return py::make_tuple(sums, t.rows, t.rows_missing, t.lines, head_length, py::none(), t.places);
      },
      py::arg("head"), py::arg("block"), py::arg("last"), py::arg("x"), py::arg("y"), py::arg("w"),
      py::arg("largest_degree"), py::arg("sep") = "", py::arg("header") = 0, py::arg("decimal_comma") = false,
      py::arg("na") = std::vector<std::string>(), py::arg("missing_is_error") = false,
      py::arg("max_digits") = 10000, py::arg("max_degree") = 100, py::arg("for_choice") = false);
  // A choice of degree over blocks, for polyfit.dask: pass one's sums, the
  // passes two the choice asks for, each block's terms of a pass.
  py::class_<polyfit::ChoiceSums>(m, "ChoiceSums", "A block's sums for a choice of degree over blocks.")
      .def_static(
          "of", [](const polyfit::Data &d, int most) { return unlocked([&] { return polyfit::ChoiceSums::of(d, most); }); },
          py::arg("data"), py::arg("most"))
      .def("__add__", [](const polyfit::ChoiceSums &a, const polyfit::ChoiceSums &b) {
        return guarded([&] { return a + b; });
      })
      .def_property_readonly("points", &polyfit::ChoiceSums::points)
      .def("to_bytes", [](const polyfit::ChoiceSums &s) { return py::bytes(s.to_bytes()); })
      .def(py::pickle([](const polyfit::ChoiceSums &s) { return py::bytes(s.to_bytes()); },
                      [](const py::bytes &b) {
                        const std::string bytes = b;
                        return guarded([&] { return polyfit::ChoiceSums::from_bytes(bytes); });
                      }));
  py::class_<polyfit::BlockChoice>(m, "BlockChoice", "The choice of degree from blocks' sums and terms.")
      .def(py::init([](const polyfit::ChoiceSums &sums, int most, const std::vector<std::string> &predict_at,
                       const std::string &level, int digits, long max_bits) {
             polyfit::Options o;
             o.choose = true;
             o.degree = most;
             o.predict_at = predict_at;
             o.level = level;
             o.max_bits = max_bits;
             return unlocked([&] { return std::make_unique<polyfit::BlockChoice>(sums, o, digits); });
           }),
           py::arg("sums"), py::arg("most"), py::arg("predict_at") = std::vector<std::string>(),
           py::arg("level") = "0.95", py::arg("digits") = 17, py::arg("max_bits") = 1L << 14)
      .def("next",
           [](polyfit::BlockChoice &c) -> py::object {
             const std::optional<std::string> plan = unlocked([&] { return c.next(); });
             return plan ? py::object(py::bytes(*plan)) : py::object(py::none());
           })
      .def("add",
           [](polyfit::BlockChoice &c, const py::bytes &terms) {
             const std::string t = terms;
             unlocked([&] {
               c.add(t);
               return 0;
             });
           })
      .def(
          "result",
          [](polyfit::BlockChoice &c, long rows_missing) {
            polyfit::Result r = unlocked([&] { return c.result(); });
            r.rows_missing = rows_missing;
            return r;
          },
          py::arg("rows_missing") = 0);
  m.def(
      "choice_block",
      [](const py::object &head, const py::bytes &block, long lines_before, const std::string &x, const std::string &y,
         const std::string &w, const py::bytes &plan, const std::string &sep, int header, bool decimal_comma,
         const std::vector<std::string> &na, bool missing_is_error) {
        const std::string_view h = head.is_none() ? std::string_view() : bytes_view(head), b = bytes_view(block);
        const polyfit::TextOptions o = block_options(x, y, w, sep, header, decimal_comma, na, missing_is_error);
        const std::string_view p = bytes_view(plan);
        return py::bytes(unlocked([&] { return polyfit::choice_terms(polyfit::text_block_rows(h, b, o, lines_before), p); }));
      },
      py::arg("head"), py::arg("block"), py::arg("lines_before"), py::arg("x"), py::arg("y"), py::arg("w"),
      py::arg("plan"), py::arg("sep") = "", py::arg("header") = 0, py::arg("decimal_comma") = false,
      py::arg("na") = std::vector<std::string>(), py::arg("missing_is_error") = false);
  m.def(
      "choice_terms",
      [](const polyfit::Data &d, const py::bytes &plan) {
        const std::string_view p = bytes_view(plan);
        return py::bytes(unlocked([&] { return polyfit::choice_terms(d, p); }));
      },
      py::arg("data"), py::arg("plan"));
  m.def("merged_choice_terms", [](const py::bytes &a, const py::bytes &b) {
    const std::string_view x = bytes_view(a), y = bytes_view(b);
    return py::bytes(unlocked([&] { return polyfit::merged_choice_terms(x, y); }));
  });
  // A block's rows again, for polyfit.dask's second pass: each row's
  // diagnostics against the whole fit, as the lines of the command line's
  // --points CSV, each line begun with prefix and counted in its file.
  m.def(
      "points_block",
      [](const polyfit::Result &fit, const py::object &head, const py::bytes &block, long lines_before,
         const std::string &x, const std::string &y, const std::string &w, const std::string &sep, int header,
         bool decimal_comma, const std::vector<std::string> &na, bool missing_is_error, int digits,
         const std::string &prefix, unsigned threads) {
        const std::string_view h = head.is_none() ? std::string_view() : bytes_view(head), b = bytes_view(block);
        const polyfit::TextOptions o = block_options(x, y, w, sep, header, decimal_comma, na, missing_is_error);
        const report::PointsCsv p = unlocked([&] {
          const polyfit::Data rows = polyfit::text_block_rows(h, b, o, lines_before);
          return report::points_csv(rows, fit.diagnostics_of_part(rows), digits, threads, {rows.size()},
                                    {rows.left_out().size()}, {prefix});
        });
        std::vector<long> lever_one;
        for (const auto &part_line : p.leverage_one) lever_one.push_back(part_line.second);
        return py::make_tuple(py::bytes(p.csv), p.largest, p.largest_text, p.largest_line, lever_one);
      },
      py::arg("fit"), py::arg("head"), py::arg("block"), py::arg("lines_before"), py::arg("x"), py::arg("y"),
      py::arg("w"), py::arg("sep") = "", py::arg("header") = 0, py::arg("decimal_comma") = false,
      py::arg("na") = std::vector<std::string>(), py::arg("missing_is_error") = false, py::arg("digits") = 0,
      py::arg("prefix") = "", py::arg("threads") = 0);
  // A picture's looks at a block's rows, for the command line's --plot on
  // a cluster (plot/picture.h): each a block's findings as bytes, merged
  // in the blocks' order, and the plans between them made from the fit.
  const auto block_rows = [](const py::object &head, const py::bytes &block, long lines_before, const std::string &x,
                             const std::string &y, const std::string &w, const std::string &sep, int header,
                             bool decimal_comma, const std::vector<std::string> &na, bool missing_is_error) {
    const std::string_view h = head.is_none() ? std::string_view() : bytes_view(head), b = bytes_view(block);
    const polyfit::TextOptions o = block_options(x, y, w, sep, header, decimal_comma, na, missing_is_error);
    return unlocked([&] { return polyfit::text_block_rows(h, b, o, lines_before); });
  };
  m.def(
      "plot_span_block",
      [block_rows](const py::object &head, const py::bytes &block, long lines_before, const std::string &x,
                   const std::string &y, const std::string &w, bool keep, const std::string &sep, int header,
                   bool decimal_comma, const std::vector<std::string> &na, bool missing_is_error) {
        const polyfit::Data rows = block_rows(head, block, lines_before, x, y, w, sep, header, decimal_comma, na,
                                              missing_is_error);
        return py::bytes(unlocked([&] {
          PlotSpan s;
          for (const PlotPoint &p : plot_points(rows, 1)) s.see(p, keep);
          return s.to_bytes();
        }));
      },
      py::arg("head"), py::arg("block"), py::arg("lines_before"), py::arg("x"), py::arg("y"), py::arg("w"),
      py::arg("keep"), py::arg("sep") = "", py::arg("header") = 0, py::arg("decimal_comma") = false,
      py::arg("na") = std::vector<std::string>(), py::arg("missing_is_error") = false);
  // A file's header line's names, from its head as a file's start gives
  // it: what a picture's axes are named by.
  m.def(
      "head_names",
      [block_rows](const py::bytes &head, const std::string &x, const std::string &y, const std::string &w,
                   const std::string &sep, int header, bool decimal_comma, const std::vector<std::string> &na,
                   bool missing_is_error) {
        const polyfit::Data d = block_rows(py::none(), head, 0, x, y, w, sep, header, decimal_comma, na, missing_is_error);
        py::list names;
        for (const std::string &n : d.header()) names.append(py::bytes(n));
        return names;
      },
      py::arg("head"), py::arg("x"), py::arg("y"), py::arg("w"), py::arg("sep") = "", py::arg("header") = 0,
      py::arg("decimal_comma") = false, py::arg("na") = std::vector<std::string>(),
      py::arg("missing_is_error") = false);
  m.def("plot_span_points", [](const py::bytes &span) {
    return guarded([&] { return PlotSpan::from_bytes(bytes_view(span)).points; });
  });
  m.def("plot_spans_merged", [](const std::vector<py::bytes> &spans) {
    return py::bytes(guarded([&] {
      PlotSpan all;
      for (const py::bytes &s : spans) all.take(PlotSpan::from_bytes(bytes_view(s)));
      return all.to_bytes();
    }));
  });
  m.def("plot_residual_plan", [](const polyfit::Result &fit, const py::bytes &span) {
    const std::string_view s = bytes_view(span);
    return py::bytes(unlocked([&] {
      const PlotSpan all = PlotSpan::from_bytes(s);
      return plot_residual_plan(fit, all, plot_frame(fit, all));
    }));
  });
  // A look at a block's rows by a plan (the second or the third), as bytes.
  const auto block_look = [block_rows](auto look) {
    return [block_rows, look](const polyfit::Result &fit, const py::bytes &plan, const py::object &head,
                              const py::bytes &block, long lines_before, std::uint64_t first_row, const std::string &x,
                              const std::string &y, const std::string &w, const std::string &sep, int header,
                              bool decimal_comma, const std::vector<std::string> &na, bool missing_is_error) {
      const polyfit::Data rows = block_rows(head, block, lines_before, x, y, w, sep, header, decimal_comma, na,
                                            missing_is_error);
      const std::string_view p = bytes_view(plan);
      return py::bytes(unlocked([&] { return look(fit, p, rows, first_row).to_bytes(); }));
    };
  };
  m.def("plot_spread_block", block_look(plot_spread), py::arg("fit"), py::arg("plan"), py::arg("head"),
        py::arg("block"), py::arg("lines_before"), py::arg("first_row"), py::arg("x"), py::arg("y"), py::arg("w"),
        py::arg("sep") = "", py::arg("header") = 0, py::arg("decimal_comma") = false,
        py::arg("na") = std::vector<std::string>(), py::arg("missing_is_error") = false);
  m.def("plot_spread_merged", [](const py::bytes &a, const py::bytes &b) {
    const std::string_view x = bytes_view(a), y = bytes_view(b);
    return py::bytes(unlocked([&] {
      PlotSpread s = PlotSpread::from_bytes(x);
      s.take(PlotSpread::from_bytes(y));
      return s.to_bytes();
    }));
  });
  m.def(
      "plot_shade_plan",
      [](const polyfit::Result &fit, const py::bytes &span, const py::bytes &plan, const py::bytes &spread,
         bool terminal, int columns, int rows) {
        const std::string_view s = bytes_view(span), p = bytes_view(plan), d = bytes_view(spread);
        return py::bytes(unlocked(
            [&] { return plot_shade_plan_of(fit, PlotSpan::from_bytes(s), p, d, terminal, columns, rows); }));
      },
      py::arg("fit"), py::arg("span"), py::arg("plan"), py::arg("spread"), py::arg("terminal"), py::arg("columns"),
      py::arg("rows"));
  m.def("plot_shades_block", block_look(plot_shades), py::arg("fit"), py::arg("plan"), py::arg("head"),
        py::arg("block"), py::arg("lines_before"), py::arg("first_row"), py::arg("x"), py::arg("y"), py::arg("w"),
        py::arg("sep") = "", py::arg("header") = 0, py::arg("decimal_comma") = false,
        py::arg("na") = std::vector<std::string>(), py::arg("missing_is_error") = false);
  m.def("plot_shades_merged", [](const py::bytes &a, const py::bytes &b) {
    const std::string_view x = bytes_view(a), y = bytes_view(b);
    return py::bytes(unlocked([&] {
      PlotShades s = PlotShades::from_bytes(x);
      s.take(PlotShades::from_bytes(y));
      return s.to_bytes();
    }));
  });
  m.def("points_head", &report::points_head, py::arg("files"));
  // of a file's name as bytes, which need not be UTF-8
  m.def(
      "csv_field", [](const py::bytes &text) { return py::bytes(report::csv_field(std::string(text))); },
      py::arg("text"));
  m.def("fit", &fit_from<polyfit::Data>, py::arg("data"), py::arg("degree"), py::arg("choose") = false,
        py::arg("predict_at") = std::vector<std::string>(), py::arg("level") = "0.95");
}
