// The compiled core of the Python package: the library's Data, fit and
// figures, with the interpreter's lock released while a fit runs. The
// package's Python layer (polyfit/__init__.py) holds the conventions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "polyfit/polyfit.h"

namespace py = pybind11;

namespace {

// The library's errors as the exceptions Python users know.
struct Undetermined : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void rethrow(const polyfit::Error &e) {
  if (e.code() == polyfit::ErrorCode::Undetermined) throw Undetermined(e.what());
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

std::vector<double> doubles(const py::array_t<double, py::array::c_style | py::array::forcecast> &a) {
  const auto r = a.unchecked<1>();
  std::vector<double> v(static_cast<std::size_t>(r.shape(0)));
  for (py::ssize_t i = 0; i < r.shape(0); i++) v[static_cast<std::size_t>(i)] = r(i);
  return v;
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
  // The fit touches no Python object: other threads run meanwhile.
  py::gil_scoped_release unlocked;
  return guarded([&] { return polyfit::fit(source, o); });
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
    }
  });

  py::class_<polyfit::Data>(m, "Data")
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
                    polyfit::TextOptions o;
                    o.x = x;
                    o.y = y;
                    o.w = w;
                    return guarded([&] { return polyfit::Data::from_text(text, o); });
                  })
      .def("__len__", &polyfit::Data::size)
      .def_property_readonly("rows_missing", &polyfit::Data::rows_missing);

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
      .def_readonly("chosen", &polyfit::Result::chosen);

  py::class_<polyfit::Sums>(m, "Sums")
      .def_static("of", [](const polyfit::Data &d, int largest) { return guarded([&] { return polyfit::Sums::of(d, largest); }); })
      .def("__add__", [](const polyfit::Sums &a, const polyfit::Sums &b) { return guarded([&] { return a + b; }); })
      .def("__eq__", [](const polyfit::Sums &a, const polyfit::Sums &b) { return a == b; })
      .def_property_readonly("points", &polyfit::Sums::points)
      .def_property_readonly("largest_degree", &polyfit::Sums::largest_degree)
      .def("to_bytes", [](const polyfit::Sums &s) { return py::bytes(s.to_bytes()); })
      .def_static("from_bytes", [](const py::bytes &b) {
        const std::string bytes = b;
        return guarded([&] { return polyfit::Sums::from_bytes(bytes); });
      })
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
