// The library through its public header alone: the figures the command
// line prints, as doubles, texts and exact values; data from text, from
// doubles (the binary values they hold) and from decimal strings; the
// errors as values of one type; and two fits at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "polyfit/polyfit.h"

namespace {

const char *const FIVE = "x,y\n1,1\n2,3\n3,2\n4,5\n5,4\n";

using Exact = std::pair<std::string, std::string>;

polyfit::Options at_degree(int degree, bool choose = false) {
  polyfit::Options o;
  o.degree = degree;
  o.choose = choose;
  return o;
}

// A call that must fail, and how: its code, and the file's line and column
// where it names them.
struct ErrorCase {
  const char *name;
  std::function<void()> run;
  polyfit::ErrorCode code;
  long line = 0;
  int column = 0;
};

void expect_errors(const std::vector<ErrorCase> &cases) {
  for (const ErrorCase &c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const polyfit::Error &e) {
      EXPECT_EQ(e.code(), c.code) << c.name << ": " << e.what();
      EXPECT_EQ(e.line(), c.line) << c.name;
      EXPECT_EQ(e.column(), c.column) << c.name;
    }
  }
}

// y = 0.6 + 0.8 x through five points: RSS 18/5, R^2 16/25, F 16/3.
TEST(Library, TheFiguresOfAFit) {
  polyfit::Options o;
  o.degree = 1;
  o.predict_at = {"0", "2.50"};
  const polyfit::Result r = polyfit::fit(polyfit::Data::from_text(FIVE), o);
  ASSERT_EQ(r.coefficients.size(), 2u);
  EXPECT_EQ(r.points, 5);
  EXPECT_EQ(r.dof, 3);
  EXPECT_EQ(r.coefficients[0].exact(), Exact("3", "5"));
  EXPECT_EQ(r.coefficients[1].exact(), Exact("4", "5"));
  EXPECT_EQ(r.coefficients[1].value(), 0.8);
  EXPECT_EQ(r.coefficients[0].text(5), "0.60000");
  EXPECT_EQ(r.standard_errors[0].text(), "1.1489125293076057");
  EXPECT_FALSE(r.standard_errors[0].rational());  // sqrt(33/25)
  EXPECT_EQ(r.residual_ss.exact(), Exact("18", "5"));
  EXPECT_EQ(r.r_squared.exact(), Exact("16", "25"));
  EXPECT_EQ(r.f_statistic.exact(), Exact("16", "3"));
  EXPECT_EQ(r.residual_sd.text(), "1.0954451150103321");
  // The same figures in the list every report form is made from, and its
  // names for a fit that has none of them.
  std::vector<std::string> names, texts;
  for (const polyfit::Result::Statistic &s : r.statistics) {
    names.push_back(s.name + "/" + s.label);
    texts.push_back(s.figure.text());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"residual_sd/residual SD", "r_squared/R-squared",
                                             "adjusted_r_squared/adjusted R-squared", "regression_ss/regression SS",
                                             "residual_ss/residual SS", "f_statistic/F", "f_numerator_df/F numerator DF",
                                             "f_denominator_df/F denominator DF", "f_p_value/F p-value",
                                             "log_likelihood/log-likelihood", "aic/AIC", "bic/BIC"}));
  // 1 - (18/5 / 3) / (10 / 4); -(5/2) (log 2 pi + 1 - log 5 + log 18/5)
  // and 12.546864997186548 + 2 3 (+ 3 log 5): R's logLik, AIC and BIC
  EXPECT_EQ(texts, (std::vector<std::string>{r.residual_sd.text(), "0.64", "0.52", "6.4", "3.6", r.f_statistic.text(),
                                             "1", "3", r.f_p_value.text(), "-6.273432498593274", "18.546864997186546",
                                             "17.37517873448885"}));
  // One slope: its t test is the F test, t^2 = F, by another path (I_x(3/2,
  // 1/2) at x = 3 / (3 + t^2) against I_z(3/2, 1/2) at z = RSS / TSS).
  EXPECT_EQ(r.t_values[1].text(), "2.309401076758503");  // sqrt(16/3)
  EXPECT_EQ(r.p_values[1].text(30), r.f_p_value.text(30));
  EXPECT_EQ(r.f_p_value.text(12), "0.104088038662");
  // cov = s^2 (X^T X)^-1, s^2 = 6/5; a[1]'s interval 4/5 -+ t_(0.975, 3) se
  EXPECT_EQ(r.covariance[1][1].exact(), Exact("3", "25"));
  EXPECT_EQ(r.covariance[0][1].exact(), r.covariance[1][0].exact());
  EXPECT_EQ(r.correlation[1][1].exact(), Exact("1", "1"));
  EXPECT_EQ(r.confidence_lower[1].text(10), "-0.3024317386");  // 0.8 - 3.182446305284263 sqrt(0.12)
  EXPECT_EQ(r.confidence_upper[1].text(10), "1.902431739");
  std::vector<std::string> none;
  for (const polyfit::Result::Statistic &s : polyfit::statistics_unavailable())
    if (!s.figure.available()) none.push_back(s.name + "/" + s.label);
  EXPECT_EQ(none, names);
  ASSERT_EQ(r.predictions.size(), 2u);
  EXPECT_EQ(r.predictions[1].x, "2.50");
  EXPECT_EQ(r.predictions[1].fitted.exact(), Exact("13", "5"));
  EXPECT_EQ(r.predictions[0].lower.text(), "-4.451976890758222");
  EXPECT_FALSE(r.predictions[0].lower.rational());  // it holds t
}

// With 2 degrees of freedom t has a closed form, t^2 = 2 (1 - a)^2 / (a (2 -
// a)) for the tail a outside the interval: the half-widths at two levels
// stand in its ratio.
TEST(Library, TheLevelOfThePredictionIntervals) {
  const polyfit::Data four = polyfit::Data::from_strings({"1", "2", "3", "4"}, {"1", "3", "2", "5"});
  auto half_width = [&](const char *level) {
    polyfit::Options o;
    o.degree = 1;
    o.predict_at = {"2.5"};
    o.level = level;
    const polyfit::Result r = polyfit::fit(four, o);
    return r.predictions[0].upper.value() - r.predictions[0].fitted.value();
  };
  auto t = [](double a) { return std::sqrt(2 * (1 - a) * (1 - a) / (a * (2 - a))); };
  EXPECT_NEAR(half_width("0.5") / half_width("0.95"), t(0.5) / t(0.05), 1e-13);
  EXPECT_NEAR(half_width("0.999") / half_width("0.95"), t(0.001) / t(0.05), 1e-13);
  // With 1 degree of freedom t = tan(pi L / 2): 1 at L = 1/2, where an end
  // here is exactly 3 -+ sqrt(9), and decided so at 0.
  polyfit::Options half = at_degree(0);
  half.predict_at = {"0"};
  half.level = "0.5";
  const polyfit::Result one = polyfit::fit(polyfit::Data::from_strings({"1", "2"}, {"2", "4"}, {"4", "4"}), half);
  EXPECT_EQ(one.predictions[0].lower.text(), "0");
  EXPECT_EQ(one.predictions[0].lower.text(5), "0.0000");
  EXPECT_EQ(one.predictions[0].upper.text(30), "6.00000000000000000000000000000");
  for (const char *bad : {"1", "0", "-0.5", "1.5", "95%"}) {
    polyfit::Options o;
    o.degree = 1;
    o.predict_at = {"1"};
    o.level = bad;
    EXPECT_THROW(polyfit::fit(four, o), polyfit::Error) << bad;
  }
}

// 0.1 as a double is 3602879701896397 / 2^55; as text it is 1/10. Each
// fit is exact for the data it was given.
TEST(Library, DoublesAreTheValuesTheyHold) {
  polyfit::Options o;
  o.degree = 0;
  const polyfit::Result binary = polyfit::fit(polyfit::Data::from_doubles({1, 2}, {0.1, 0.1}), o);
  EXPECT_EQ(binary.coefficients[0].exact(), Exact("3602879701896397", "36028797018963968"));
  EXPECT_EQ(binary.coefficients[0].text(), "0.1");
  EXPECT_EQ(binary.coefficients[0].text(20), "0.10000000000000000555");
  const polyfit::Result text = polyfit::fit(polyfit::Data::from_strings({"1", "2"}, {"0.1", "0.1"}), o);
  EXPECT_EQ(text.coefficients[0].exact(), Exact("1", "10"));
  EXPECT_EQ(text.coefficients[0].text(20), "0.10000000000000000000");
  // Powers of two far apart: their mean exactly, (2^-1 + 2^-60 + 2^60) / 3.
  const polyfit::Result wide = polyfit::fit(polyfit::Data::from_doubles({1, 2, 3}, {0.5, 0x1p-60, 0x1p60}), o);
  EXPECT_EQ(wide.coefficients[0].exact(), Exact("1329227995784915873480267812583768065", "3458764513820540928"));
  // -0 and the least subnormal: a mean of 2^-1074 / 2, below the doubles,
  // shown as its own value.
  const polyfit::Result tiny = polyfit::fit(polyfit::Data::from_doubles({1, 2}, {-0.0, 4.9406564584124654e-324}), o);
  EXPECT_EQ(tiny.coefficients[0].text(), "2.4703282292062327e-324");
  EXPECT_EQ(tiny.coefficients[0].value(), 0.0);
  // A double and the text of its exact value are one x and the same sums,
  // whole numbers with trailing zeros (5^22 2^22) and past a word included.
  for (const auto &[binary, text] : std::vector<std::pair<double, const char *>>{
           {1e22, "1e22"}, {0x1p70, "1180591620717411303424"}, {0.375, "0.375"}, {-3 * 0x1p-1074, "-1.4821969375237396325297063786046641170951794078429742932767570475020265218106262555958995090849079771393896940863371531927799701310678193891963243880323456343789021395709342135835374515035469463110661559081709961921691500191622274606949531619374201918195088454200951461561942223787156967735130799756700603045611186809318747958358147744773659879163696332033824403891299986257959682272412496899735742714436070441803404780657158346504044105794804160581370804321322475109996680534260007162497295808277148680375104180318034518509429259235026831954987743714947574192329127781743623968254334611203409098600941053918033152755376981653597394514673304353113588214501752867512169200796980994429823492617107911270837728302633695687262616047519259154796600341796875E-323"}}) {
    const polyfit::Sums a = polyfit::Sums::of(polyfit::Data::from_doubles({binary}, {1}), 1);
    const polyfit::Sums b = polyfit::Sums::of(polyfit::Data::from_strings({text}, {"1"}), 1);
    EXPECT_TRUE(a == b) << text;
    EXPECT_THROW(polyfit::fit(a + b, at_degree(1)), polyfit::Error) << text;
  }
}

TEST(Library, ErrorsAreValues) {
  const polyfit::Options o = at_degree(1);
  expect_errors({
      {"fewer distinct x than coefficients", [&] { polyfit::fit(polyfit::Data::from_strings({"2", "2.0"}, {"1", "2"}), o); },
       polyfit::ErrorCode::Undetermined},
      {"a field that is no number", [&] { polyfit::Data::from_text("x,y\n1,2\n2,n/a\n"); }, polyfit::ErrorCode::BadInput, 3, 2},
      {"not a finite double", [&] { polyfit::Data::from_doubles({1, 2}, {1, 1.0 / 0.0}); }, polyfit::ErrorCode::BadInput},
      {"columns of unequal length", [&] { polyfit::Data::from_doubles({1, 2}, {1}); }, polyfit::ErrorCode::BadInput},
      {"a degree past the bound", [&] { polyfit::fit(polyfit::Data::from_text(FIVE), at_degree(101)); },
       polyfit::ErrorCode::TooLarge},
  });
}

TEST(Library, TheDegreeChosenAndRowsLeftOut) {
  polyfit::Options o;
  o.degree = 2;
  o.choose = true;
  const polyfit::Result r = polyfit::fit(polyfit::Data::from_text("x\ty\n1\t1\n2\t3\n3\t2\n4\t5\n5\t4\n6\tNA\n"), o);
  EXPECT_EQ(r.chosen, 1);
  EXPECT_EQ(r.degree, 1);
  EXPECT_EQ(r.rows_missing, 1);
  ASSERT_EQ(r.degrees.size(), 3u);
  EXPECT_EQ(r.degrees[0].cross_validation.text(), "3.125");
}

// Two fits at once, each in its own thread, give what each gives alone.
TEST(Library, TwoFitsAtOnce) {
  auto run = [](int k) {
    std::vector<double> x, y;
    for (int i = 0; i < 300; i++) {
      x.push_back(i * 0.01);
      y.push_back((i * 7919 % 1000) * 0.001 + k);
    }
    polyfit::Options o;
    o.degree = 6 + k;
    const polyfit::Result r = polyfit::fit(polyfit::Data::from_doubles(x, y), o);
    std::vector<std::string> texts;
    for (const polyfit::Figure &f : r.coefficients) texts.push_back(f.text(30));
    texts.push_back(r.residual_sd.text(30));
    return texts;
  };
  const std::vector<std::string> alone0 = run(0), alone1 = run(1);
  std::vector<std::string> both0, both1;
  std::thread a([&] {
    both0 = run(0);
    polyfit::release_thread_caches();
  });
  std::thread b([&] {
    both1 = run(1);
    polyfit::release_thread_caches();
  });
  a.join();
  b.join();
  EXPECT_EQ(both0, alone0);
  EXPECT_EQ(both1, alone1);
}

// Every figure of a fit, as texts to 30 digits, for comparing two fits.
std::vector<std::string> figures(const polyfit::Result &r) {
  std::vector<std::string> t;
  for (const polyfit::Figure &f : r.coefficients) t.push_back(f.text(30));
  for (const polyfit::Figure &f : r.standard_errors) t.push_back(f.text(30));
  for (const auto *each : {&r.t_values, &r.p_values, &r.confidence_lower, &r.confidence_upper})
    for (const polyfit::Figure &f : *each) t.push_back(f.text(30));
  for (const polyfit::Figure *f : {&r.residual_sd, &r.r_squared, &r.regression_ss, &r.residual_ss, &r.f_statistic})
    t.push_back(f->text(30));
  for (const polyfit::Prediction &p : r.predictions)
    for (const polyfit::Figure *f : {&p.fitted, &p.standard_error, &p.lower, &p.upper}) t.push_back(f->text(30));
  t.push_back(std::to_string(r.points) + " " + std::to_string(r.dof));
  return t;
}

// Sums of the pieces of a data set, merged in any order and grouping, are
// the sums of the whole, and fit to the bit what the whole fits; pieces of
// other decimal places and weights included.
TEST(Library, SumsMergeExactly) {
  std::vector<std::string> x, y, w;
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 60; i++) {
    // places that differ from row to row, so that the pieces' scales do
    x.push_back(std::to_string(static_cast<int>(next() % 2000) - 1000) + (i % 3 ? "e-" + std::to_string(i % 4) : ""));
    y.push_back(std::to_string(static_cast<int>(next() % 100000)) + "e-" + std::to_string(i % 5));
    w.push_back(i % 7 == 0 ? "0" : std::to_string(1 + next() % 9) + (i % 2 ? ".5" : ""));
  }
  const polyfit::Data all = polyfit::Data::from_strings(x, y, w);
  const polyfit::Sums whole = polyfit::Sums::of(all, 4);
  polyfit::Options o;
  o.predict_at = {"0.5", "-3"};
  for (int degree = 0; degree <= 4; degree++) {
    o.degree = degree;
    EXPECT_EQ(figures(polyfit::fit(whole, o)), figures(polyfit::fit(all, o))) << "degree " << degree;
  }
  for (int split = 0; split < 6; split++) {
    // Cut into pieces at random places (some empty), merged in a random
    // order, as a chain or as a tree.
    std::vector<polyfit::Sums> parts;
    std::size_t at = 0;
    while (at < x.size()) {
      const std::size_t len = next() % 17;
      const std::size_t end = std::min(x.size(), at + len);
      auto part = [&](const std::vector<std::string> &v) { return std::vector<std::string>(v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(end)); };
      parts.push_back(polyfit::Sums::of(polyfit::Data::from_strings(part(x), part(y), part(w)), 4));
      at = end;
    }
    for (std::size_t i = parts.size(); i > 1; i--) std::swap(parts[i - 1], parts[next() % i]);
    while (parts.size() > 1) {
      std::vector<polyfit::Sums> next_level;
      for (std::size_t i = 0; i + 1 < parts.size(); i += 2) next_level.push_back(split % 2 ? parts[i] + parts[i + 1] : parts[i + 1] + parts[i]);
      if (parts.size() % 2) next_level.push_back(parts.back());
      parts = next_level;
    }
    EXPECT_TRUE(parts[0] == whole) << "split " << split;
    o.degree = 3;
    EXPECT_EQ(figures(polyfit::fit(parts[0], o)), figures(polyfit::fit(all, o))) << "split " << split;
  }
  // Bytes and back.
  const polyfit::Sums again = polyfit::Sums::from_bytes(whole.to_bytes());
  EXPECT_TRUE(again == whole);
  EXPECT_EQ(again.points(), whole.points());
  EXPECT_EQ(again.largest_degree(), 4);
}

// A file read in blocks on other machines: each block's rows again
// (text_block_rows, their lines those of the file), their diagnostics
// against the whole fit, and a choice of degree from the blocks' sums and
// terms, give what the whole file gives.
TEST(Library, AFileInBlocks) {
  std::string text = "t,v,w\n";
  std::uint32_t seed = 777;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 90; i++)
    text += std::to_string(static_cast<int>(next() % 400) - 200) + "e-1," + std::to_string(next() % 5000) + "e-2," +
            (i % 11 == 0 ? "0" : i % 13 == 0 ? "NA" : std::to_string(1 + next() % 4)) + "\n";
  polyfit::TextOptions reading;
  reading.x = "t";
  reading.y = "v";
  reading.w = "w";
  const polyfit::Data all = polyfit::Data::from_text(text, reading);
  // cut at line ends: the head (the header line), then blocks of lines
  const std::size_t head_end = text.find('\n') + 1;
  std::vector<std::pair<std::size_t, std::size_t>> blocks;  // [from, to) of each later block
  for (std::size_t at = head_end; at < text.size();) {
    std::size_t to = at;
    for (std::size_t lines = 1 + next() % 20; lines > 0 && to < text.size(); lines--) to = text.find('\n', to) + 1;
    blocks.emplace_back(at, to);
    at = to;
  }
  const std::string_view whole(text), head = whole.substr(0, head_end);
  std::vector<polyfit::Data> parts;
  long lines_before = 1;  // the header's
  for (const auto &[from, to] : blocks) {
    parts.push_back(polyfit::text_block_rows(head, whole.substr(from, to - from), reading, lines_before));
    lines_before += static_cast<long>(std::count(text.begin() + static_cast<long>(from), text.begin() + static_cast<long>(to), '\n'));
  }

  // each row's diagnostics, block by block, as those of the whole
  polyfit::Options three = at_degree(3);
  const polyfit::Result fit = polyfit::fit(all, three);
  const polyfit::Diagnostics whole_rows = fit.diagnostics(all);
  std::size_t row = 0;
  for (const polyfit::Data &part : parts) {
    const polyfit::Diagnostics d = fit.diagnostics_of_part(part);
    for (std::size_t k = 0; k < d.size(); k++, row++) {
      const polyfit::PointRow a = d[k], b = whole_rows[row];
      EXPECT_EQ(a.line, b.line) << row;
      for (auto f : {&polyfit::PointRow::fitted, &polyfit::PointRow::leverage, &polyfit::PointRow::rstudent,
                     &polyfit::PointRow::cooks_distance})
        EXPECT_EQ((a.*f).text(25), (b.*f).text(25)) << row;
    }
  }
  EXPECT_EQ(row, all.size());

  // the choice: pass one's sums merged from the last block back, each pass
  // two's terms merged from the first block on
  polyfit::Options choose = at_degree(6, true);
  choose.predict_at = {"1.5"};
  const polyfit::Result want = polyfit::fit(all, choose);
  polyfit::ChoiceSums sums = polyfit::ChoiceSums::of(parts.back(), 6);
  for (std::size_t k = parts.size() - 1; k-- > 0;) sums = polyfit::ChoiceSums::of(parts[k], 6) + sums;
  polyfit::BlockChoice c(polyfit::ChoiceSums::from_bytes(sums.to_bytes()), choose, 25);
  int passes = 0;
  while (const std::optional<std::string> plan = c.next()) {
    std::string terms = polyfit::choice_terms(parts[0], *plan);
    for (std::size_t k = 1; k < parts.size(); k++)
      terms = polyfit::merged_choice_terms(terms, polyfit::choice_terms(parts[k], *plan));
    c.add(terms);
    ASSERT_LT(++passes, 10);
  }
  const polyfit::Result got = c.result();
  ASSERT_EQ(got.chosen, want.chosen);
  ASSERT_EQ(got.degrees.size(), want.degrees.size());
  for (std::size_t d = 0; d < got.degrees.size(); d++)
    for (auto f : {&polyfit::DegreeRow::residual_sd, &polyfit::DegreeRow::aic, &polyfit::DegreeRow::cross_validation,
                   &polyfit::DegreeRow::cross_validation_se}) {
      EXPECT_EQ((got.degrees[d].*f).text(0), (want.degrees[d].*f).text(0)) << d;
      EXPECT_EQ((got.degrees[d].*f).text(25), (want.degrees[d].*f).text(25)) << d;
    }
  EXPECT_EQ(figures(got), figures(want));
  // its bytes make the same choice again
  const polyfit::Result again = polyfit::Result::from_bytes(got.to_bytes());
  EXPECT_EQ(again.chosen, want.chosen);
  EXPECT_EQ(again.degrees[0].cross_validation.text(25), want.degrees[0].cross_validation.text(25));
  EXPECT_EQ(figures(again), figures(want));
  // what is not theirs is BadInput
  expect_errors({
      {"terms of no plan", [&] { polyfit::BlockChoice(sums, choose).add("polyfit-looterms 1\n"); }, polyfit::ErrorCode::BadInput},
      {"a plan of nothing", [&] { polyfit::choice_terms(parts[0], "not a plan"); }, polyfit::ErrorCode::BadInput},
      {"choice sums cut short", [&] { polyfit::ChoiceSums::from_bytes(sums.to_bytes().substr(0, 40)); },
       polyfit::ErrorCode::BadInput},
      {"a choice before its pass", [&] { polyfit::BlockChoice(sums, choose).result(); }, polyfit::ErrorCode::BadInput},
  });
}

TEST(Library, SumsRefuseWhatTheyCannotDo) {
  const polyfit::Sums few = polyfit::Sums::of(polyfit::Data::from_strings({"2", "2.0", "3"}, {"1", "2", "3"}), 2);
  const polyfit::Options o = at_degree(1);
  EXPECT_EQ(polyfit::fit(few, o).coefficients[1].exact(), Exact("3", "2"));
  // The distinct x of merged sums: 2 and 2.0 are one x, 3 another.
  const polyfit::Sums a = polyfit::Sums::of(polyfit::Data::from_strings({"2"}, {"1"}), 2);
  const polyfit::Sums b = polyfit::Sums::of(polyfit::Data::from_strings({"2.0"}, {"3"}), 2);
  const polyfit::Sums c = polyfit::Sums::of(polyfit::Data::from_strings({"3"}, {"5"}), 2);
  EXPECT_EQ(polyfit::fit(a + b + c, o).coefficients[1].exact(), Exact("3", "1"));
  expect_errors({
      {"one distinct x over two pieces", [&] { polyfit::fit(a + b, o); }, polyfit::ErrorCode::Undetermined},
      {"two distinct x over three pieces, for three coefficients", [&] { polyfit::fit(c + (b + a), at_degree(2)); },
       polyfit::ErrorCode::Undetermined},
      {"two distinct x for three coefficients", [&] { polyfit::fit(few, at_degree(2)); }, polyfit::ErrorCode::Undetermined},
      {"a degree past the sums' largest", [&] { polyfit::fit(few, at_degree(3)); }, polyfit::ErrorCode::BadInput},
      {"a choice, which needs the points", [&] { polyfit::fit(few, at_degree(2, true)); }, polyfit::ErrorCode::BadInput},
      {"sums for other largest degrees", [&] { (void)(few + polyfit::Sums::of(polyfit::Data::from_strings({"1"}, {"1"}), 3)); },
       polyfit::ErrorCode::BadInput},
      {"bytes of something else", [&] { polyfit::Sums::from_bytes("polyfit-sums 1\n3 3 0 0 0 1\nzz\n"); },
       polyfit::ErrorCode::BadInput},
      {"bytes cut short", [&] { const std::string bytes = few.to_bytes(); polyfit::Sums::from_bytes(bytes.substr(0, bytes.size() - 3)); },
       polyfit::ErrorCode::BadInput},
  });
}

// A fit kept as bytes comes back with every figure, its predictions and
// its choice of degree; more predictions later are those the options
// would have given.
TEST(Library, AResultKeptAndAskedAgain) {
  polyfit::Options o;
  o.degree = 3;
  o.choose = true;
  o.predict_at = {"2.5", "-1"};
  o.level = "0.9";
  const polyfit::Data data = polyfit::Data::from_text("x\ty\n1\t1\n2\t3\n3\t2\n4\t5\n5\t4\n6\t7\n7\tNA\n");
  for (bool choose : {false, true}) {
    o.choose = choose;
    const polyfit::Result r = polyfit::fit(data, o);
    const polyfit::Result back = polyfit::Result::from_bytes(r.to_bytes());
    EXPECT_TRUE(back == r) << choose;
    EXPECT_EQ(figures(back), figures(r)) << choose;
    EXPECT_EQ(back.rows_missing, 1);
    EXPECT_EQ(back.level, "0.9");
    ASSERT_EQ(back.degrees.size(), r.degrees.size());
    for (std::size_t k = 0; k < r.degrees.size(); k++)
      EXPECT_EQ(back.degrees[k].aic.text(25), r.degrees[k].aic.text(25));
    // predict(), from this fit and from the one read back, against the
    // figures a fit asked for them gives.
    polyfit::Options more = o;
    more.predict_at = {"-1", "10", "0.25"};
    const polyfit::Result asked = polyfit::fit(data, more);
    for (const polyfit::Result *from : {&r, &back}) {
      const std::vector<polyfit::Prediction> p = from->predict(more.predict_at);
      ASSERT_EQ(p.size(), 3u);
      for (std::size_t k = 0; k < p.size(); k++) {
        EXPECT_EQ(p[k].x, more.predict_at[k]);
        for (auto f : {&polyfit::Prediction::fitted, &polyfit::Prediction::standard_error, &polyfit::Prediction::lower,
                       &polyfit::Prediction::upper})
          EXPECT_EQ((p[k].*f).text(30), (asked.predictions[k].*f).text(30)) << choose << " " << k;
      }
    }
    // The curve to draw is p, near enough.
    const std::vector<double> c = r.curve({2.5, std::nan("")});
    EXPECT_NEAR(c[0], r.predictions[0].fitted.value(), 1e-12 * std::fabs(c[0]));
    EXPECT_TRUE(std::isnan(c[1]));
  }
  // Another fit's bytes differ; bytes of nothing are refused.
  EXPECT_FALSE(polyfit::fit(data, at_degree(1)) == polyfit::fit(data, at_degree(2)));
  const std::string bytes = polyfit::fit(data, at_degree(1)).to_bytes();
  expect_errors({
      {"not a result's bytes", [&] { polyfit::Result::from_bytes("polyfit-sums 1\n"); }, polyfit::ErrorCode::BadInput},
      {"a result's bytes cut short", [&] { polyfit::Result::from_bytes(bytes.substr(0, bytes.size() - 2)); },
       polyfit::ErrorCode::BadInput},
      {"data's bytes cut short", [&] { polyfit::Data::from_bytes(data.to_bytes().substr(0, 30)); }, polyfit::ErrorCode::BadInput},
  });
}

// An interval's end that holds t (3 degrees of freedom: transcendental)
// within 1e-298 of a rounding boundary: decided with precision enough, and
// with too little not guessed, but shown to the digits that are certain
// and marked.
TEST(Library, AFigureLeftUndecidedIsMarked) {
  polyfit::Options o = at_degree(0);
  o.predict_at = {"0"};
  // The end t sqrt(5/3) to 300 digits, from y = -1, 1, -1, 1 about 0.
  const std::vector<std::string> x = {"1", "2", "3", "4"};
  const std::string end =
      polyfit::fit(polyfit::Data::from_strings(x, {"-1", "1", "-1", "1"}), o).predictions[0].upper.text(300);
  ASSERT_EQ(end.size(), 301u);
  // The same spread about 12.5 - end: the end is 12.5 + (t sqrt(5/3) -
  // end), beside the tie between 12 and 13.
  auto shifted = [&](int sign) {
    // 12.5 - end + sign, as a decimal text: end has one digit before the
    // point and 299 after it.
    const std::string digits = end.substr(0, 1) + end.substr(2);  // end * 10^299, a whole number
    // 12.5 + sign in units of 10^-299, minus that whole number
    std::string unit = std::to_string(125 + 10 * sign) + std::string(298, '0');  // (12.5 + sign) 10^299
    // unit - digits, both whole numbers of up to 301 digits
    std::string a = unit, b = std::string(unit.size() - digits.size(), '0') + digits;
    bool negative = a < b;
    if (negative) std::swap(a, b);
    std::string out(a.size(), '0');
    int borrow = 0;
    for (std::size_t i = a.size(); i-- > 0;) {
      int d = (a[i] - '0') - (b[i] - '0') - borrow;
      borrow = d < 0;
      out[i] = static_cast<char>('0' + (d + 10) % 10);
    }
    return std::string(negative ? "-" : "") + out + "e-299";
  };
  const polyfit::Data near = polyfit::Data::from_strings(x, {shifted(-1), shifted(1), shifted(-1), shifted(1)});
  const polyfit::Figure enough = polyfit::fit(near, o).predictions[0].upper;
  EXPECT_TRUE(enough.decided(2));
  EXPECT_TRUE(enough.text(2) == "12" || enough.text(2) == "13") << enough.text(2);
  o.max_bits = 512;
  const polyfit::Figure short_of_it = polyfit::fit(near, o).predictions[0].upper;
  EXPECT_FALSE(short_of_it.decided(2));
  EXPECT_EQ(short_of_it.text(2), "10?");
  EXPECT_EQ(short_of_it.value(), 12.5);
  // Its double, and 30 digits, sit on no boundary: decided all the same.
  EXPECT_EQ(short_of_it.text(), "12.5");
  EXPECT_EQ(short_of_it.text(30), "12.5000000000000000000000000000");
}

// The work split among threads gives the same figures, and the Result's
// bytes alike, on 1, 2, 3 and 4 threads and on every core: the sums, for
// points enough to split (16,384 a thread), weighted, of mixed decimal
// places; and at a high degree the orthogonal polynomials' recurrence,
// taken in steps by a team, with x about 0 and far from it (its
// coefficients in x then had by a shift), and the p-values made ahead;
// and the curve's doubles, the x cut among threads.
TEST(Library, TheSameFitOnAnyCountOfThreads) {
  struct Case {
    const char *name;
    int points, degree;
    int places, kinds;  // x's decimal places: kinds of them from places up
    int centre;         // of x over 10^-places
  };
  for (const Case &c : {Case{"sums split", 300000, 4, 0, 4, 0}, Case{"degree 90 about 0", 600, 90, 5, 1, 0},
                        Case{"degree 70 about 10", 600, 70, 5, 1, 10}}) {
    std::vector<std::string> x, y, w;
    std::uint32_t seed = 777;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < c.points; i++) {
      x.push_back(std::to_string(c.centre * 100000 + static_cast<int>(next() % 200001) - 100000) + "e-" +
                  std::to_string(c.places + i % c.kinds));
      y.push_back(std::to_string(static_cast<int>(next() % 1000000)) + "e-" + std::to_string(i % 3));
      w.push_back(i % 11 == 0 ? "0" : std::to_string(1 + next() % 7));
    }
    const polyfit::Data data = polyfit::Data::from_strings(x, y, w);
    polyfit::Options o;
    o.degree = c.degree;
    o.threads = 1;
    const polyfit::Result one = polyfit::fit(data, o);
    // the curve at enough x to be cut among threads: across the points and
    // far past them (where a high degree needs more bits than the first
    // try's), and none to draw
    std::vector<double> at;
    const double scale = std::pow(10.0, -c.places), middle = c.centre * 1e5 * scale;
    for (int i = 0; i < 1500; i++) at.push_back(middle + (i - 750) * (i % 7 == 0 ? 40.0 : 1.0) * 150 * scale);
    at.insert(at.begin() + 700, {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300});
    const auto bits = [](const std::vector<double> &v) {
      std::vector<std::uint64_t> b(v.size());
      std::memcpy(b.data(), v.data(), v.size() * sizeof(double));
      return b;
    };
    const std::vector<std::uint64_t> curve = bits(one.curve(at));
    for (unsigned threads : {2u, 3u, 4u, 0u}) {
      o.threads = threads;
      const polyfit::Result r = polyfit::fit(data, o);
      EXPECT_EQ(r.to_bytes(), one.to_bytes()) << c.name << ", " << threads << " threads";
      EXPECT_EQ(figures(r), figures(one)) << c.name << ", " << threads << " threads";
      EXPECT_EQ(bits(r.curve(at)), curve) << c.name << ", " << threads << " threads";
    }
  }
}

// The leave-one-out scores of every degree come from one pass over the
// points, split among threads and merged: whatever the count, every figure
// of the choice is the same, to 30 digits. x far from 0 and clustered
// (1,000 +- 0.5), where the polynomials' recurrence is taken about the
// points' mean; weights of 0 among them.
TEST(Library, TheSameDegreeChoiceOnAnyCountOfThreads) {
  std::vector<std::string> x, y, w;
  std::uint32_t seed = 4242;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 9000; i++) {
    const double u = static_cast<double>(next() % 1000001) / 1e6 - 0.5;
    x.push_back(std::to_string(1000 + u));
    y.push_back(std::to_string(static_cast<int>(next() % 100000) - 50000) + "e-4");
    w.push_back(i % 13 == 0 ? "0" : std::to_string(1 + next() % 5));
  }
  const polyfit::Data data = polyfit::Data::from_strings(x, y, w);
  polyfit::Options o;
  o.degree = 6;
  o.choose = true;
  const auto table = [](const polyfit::Result &r) {
    std::vector<std::string> t = figures(r);
    t.push_back(std::to_string(r.degree) + " of " + std::to_string(r.degrees.size()));
    for (const polyfit::DegreeRow &row : r.degrees)
      for (const polyfit::Figure *f : {&row.residual_sd, &row.r_squared, &row.aic, &row.bic, &row.cross_validation,
                                       &row.cross_validation_se})
        t.push_back(f->text(30));
    return t;
  };
  o.threads = 1;
  const std::vector<std::string> one = table(polyfit::fit(data, o));
  for (unsigned threads : {2u, 3u, 0u}) {
    o.threads = threads;
    EXPECT_EQ(table(polyfit::fit(data, o)), one) << threads << " threads";
  }
}

// Every row had on many threads, each part from a solution of its own, is
// the row had alone: each row once, the parts' rows consecutive and in
// order, rows of weight 0 among them.
TEST(Library, EachRowOnManyThreads) {
  std::vector<std::string> x, y, w;
  std::uint32_t seed = 99;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 3000; i++) {
    x.push_back(std::to_string(static_cast<int>(next() % 20001) - 10000) + "e-3");
    y.push_back(std::to_string(static_cast<int>(next() % 100000)) + "e-2");
    w.push_back(i % 17 == 0 ? "0" : std::to_string(1 + next() % 4));
  }
  const polyfit::Data data = polyfit::Data::from_strings(x, y, w);
  polyfit::Options o;
  o.degree = 3;
  const polyfit::Result r = polyfit::fit(data, o);
  const polyfit::Diagnostics alone = r.diagnostics(data);
  const auto text = [](const polyfit::PointRow &p) {
    std::string t = std::to_string(p.row) + " " + std::to_string(p.line) + (p.weight_zero ? " w0" : "");
    for (const polyfit::Figure *f : {&p.fitted, &p.residual, &p.leverage, &p.rstandard, &p.rstudent, &p.cooks_distance})
      t += " " + f->text(25);
    return t;
  };
  std::vector<std::string> want;
  for (std::size_t k = 0; k < alone.size(); k++) want.push_back(text(alone[k]));
  for (unsigned threads : {1u, 4u, 0u}) {
    const polyfit::Diagnostics d = r.diagnostics(data);
    std::vector<std::vector<std::string>> parts(d.parts(threads));
    if (threads == 4) EXPECT_EQ(parts.size(), 4u);
    d.each_row(threads, [&](std::size_t part, const polyfit::PointRow &p) { parts.at(part).push_back(text(p)); });
    std::vector<std::string> got;
    for (const auto &p : parts) got.insert(got.end(), p.begin(), p.end());
    EXPECT_EQ(got, want) << threads << " threads";
  }
}

// Each row's diagnostics of y = 0.6 + 0.8 x: residuals -0.4, 0.8, -1, 1.2,
// -0.6, leverages 1/5 + (x - 3)^2 / 10, s^2 = 6/5; a row of weight 0 and one
// left out for its missing x among them.
TEST(Library, EachRowsDiagnostics) {
  const polyfit::Data d =
      polyfit::Data::from_text("x,y,w\n1,1,1\n2,3,1\nNA,7,1\n3,2,1\n4,5,1\n5,4,1\n6,9.5,0\n", {"1", "2", "3"});
  ASSERT_EQ(d.left_out().size(), 1u);
  EXPECT_EQ(d.left_out()[0].line, 4);
  EXPECT_EQ(d.left_out()[0].column, 0);
  polyfit::Options o;
  o.degree = 1;
  const polyfit::Result r = polyfit::fit(d, o);
  const polyfit::Diagnostics g = r.diagnostics(d);
  ASSERT_EQ(g.size(), 6u);
  const polyfit::PointRow first = g[0];
  EXPECT_EQ(first.line, 2);
  EXPECT_EQ(first.residual.exact(), Exact("-2", "5"));
  EXPECT_EQ(first.leverage.exact(), Exact("3", "5"));
  EXPECT_EQ(first.rstandard.text(), "-0.5773502691896257");  // -1 / sqrt(3), correctly rounded
  EXPECT_EQ(first.cooks_distance.exact(), Exact("1", "4"));
  // s_(1)^2 = (18/5 - (4/25) / (2/5)) / 2 = 8/5: -0.4 / sqrt(8/5 2/5)
  EXPECT_EQ(first.rstudent.exact(), Exact("-1", "2"));
  // The leverages of the points fitted add up to the coefficients' count.
  double total = 0;
  for (std::size_t k = 0; k + 1 < g.size(); k++) total += g[k].leverage.value();
  EXPECT_DOUBLE_EQ(total, 2.0);
  const polyfit::PointRow dropped = g[5];
  EXPECT_TRUE(dropped.weight_zero);
  EXPECT_EQ(dropped.line, 8);
  EXPECT_EQ(dropped.fitted.exact(), Exact("27", "5"));
  EXPECT_EQ(dropped.residual.exact(), Exact("41", "10"));
  EXPECT_FALSE(dropped.leverage.available());
  EXPECT_THROW(static_cast<void>(g[6]), polyfit::Error);
  // Other data than those fitted are refused, not diagnosed.
  try {
    static_cast<void>(r.diagnostics(polyfit::Data::from_text("x,y\n1,1\n2,3\n3,2\n4,5\n5,5\n")));
    ADD_FAILURE() << "other data diagnosed";
  } catch (const polyfit::Error &e) {
    EXPECT_EQ(e.code(), polyfit::ErrorCode::BadInput);
  }
  // The rows left out come through the data's bytes.
  EXPECT_EQ(polyfit::Data::from_bytes(d.to_bytes()).left_out()[0].line, 4);
}

// F's upper tail I_z(dof/2, K/2) at z = RSS/TSS is a polynomial in z where
// both are even: z for K = dof = 2, z^2 for K = 2 and dof = 4, z (2 - z)
// for K = 4 and dof = 2; exact, as R-squared is.
TEST(Library, FsTailInClosedForm) {
  const char *const seven = "1 2\n2 3\n3 1\n4 6\n5 4\n6 9\n7 7\n";
  struct Case {
    const char *text;
    int degree;
    int power;  // of z, or 0 for z (2 - z)
  } cases[] = {{FIVE, 2, 1}, {seven, 2, 2}, {seven, 4, 0}};
  for (const Case &c : cases) {
    polyfit::Options o;
    o.degree = c.degree;
    const polyfit::Result r = polyfit::fit(polyfit::Data::from_text(c.text), o);
    ASSERT_TRUE(r.f_p_value.rational()) << c.degree;
    const auto [num, den] = r.r_squared.exact();  // z = 1 - R^2
    const long long n = std::stoll(num), d = std::stoll(den);
    long long zn = d - n, zd = d;
    if (c.power == 2) {
      zn *= zn;
      zd *= zd;
    } else if (c.power == 0) {
      zn *= 2 * zd - zn;
      zd *= zd;
    }
    const long long g = std::gcd(zn, zd);
    EXPECT_EQ(r.f_p_value.exact(), Exact(std::to_string(zn / g), std::to_string(zd / g))) << c.degree;
  }
}

// With 2 degrees of freedom a p-value is 1 - |t| / sqrt(2 + t^2); here a[0]'s
// t^2 is 18/7, so that its p-value is 1/4 exactly: a tie at one digit,
// which only the exact form decides (to even).
TEST(Library, APValueOnARoundingBoundary) {
  polyfit::TextOptions t;
  t.w = "3";
  polyfit::Options o;
  o.degree = 1;
  const polyfit::Result r = polyfit::fit(polyfit::Data::from_text("0 -4 3\n1 -4 2\n2 4 2\n3 0 2\n", t), o);
  EXPECT_EQ(r.t_values[0].text(), "-1.6035674514745464");  // -sqrt(18/7)
  EXPECT_EQ(r.p_values[0].exact(), Exact("1", "4"));
  const std::pair<int, const char *> cases[] = {{1, "0.2"}, {2, "0.25"}, {3, "0.250"}};
  for (const auto &c : cases) EXPECT_EQ(r.p_values[0].text(c.first), c.second) << c.first << " digits";
  // y = 0 and 2 at degree 0: t = 1 with one degree of freedom, p = 1/2
  // from a tail whose argument, 1/2, is exact (all its bits good).
  o.degree = 0;
  const polyfit::Result half = polyfit::fit(polyfit::Data::from_text("1 0\n4 2\n"), o);
  EXPECT_EQ(half.t_values[0].text(), "1");
  EXPECT_EQ(half.p_values[0].text(), "0.5");
}

// A file read as its text would be, and one that cannot be read named.
TEST(Library, DataFromAFile) {
  const std::string path = ::testing::TempDir() + "/polyfit_five.csv";
  std::FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs(FIVE, f);
  std::fclose(f);
  EXPECT_EQ(polyfit::Data::from_file(path).to_bytes(), polyfit::Data::from_text(FIVE).to_bytes());
  std::remove(path.c_str());
  try {
    polyfit::Data::from_file(path);
    ADD_FAILURE() << "no error";
  } catch (const polyfit::Error &e) {
    EXPECT_EQ(e.code(), polyfit::ErrorCode::BadInput);
    EXPECT_EQ(e.message(), "cannot read " + path + ": No such file or directory");
  }
}

// Each value's nearest double is strtod's of its text, sign and zeros
// too, one at a time and a block at a time, however the blocks are cut:
// the quick quotient where mantissa and power are doubles exactly, the
// text read past them (2^53 + 1, 10^23, a mantissa of 25 digits, beyond
// the range).
TEST(Library, NearestDoublesOneAndABlockAtATime) {
  const std::vector<std::string> texts = {"0.1",   "-2.5",  "0.000123456", "-0",    "0",     "9007199254740992",
                                          "9007199254740993",  "-1e22", "1e23",  "1e-22", "-3e-23", "1234567890123456789012345e-30",
                                          "1e400", "-1e-400", "4.9e-324", "17", "-0.000001", "2.2250738585072011e-308"};
  std::vector<std::string> unsigned_texts;  // weights are not negative
  for (const std::string &t : texts) unsigned_texts.push_back(t[0] == '-' ? t.substr(1) : t);
  const polyfit::Data d = polyfit::Data::from_strings(texts, texts, unsigned_texts);
  auto bits = [](double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  for (int column = 0; column < 3; column++) {
    const std::vector<std::string> &written = column == 2 ? unsigned_texts : texts;
    for (std::size_t row = 0; row < texts.size(); row++)
      EXPECT_EQ(bits(d.nearest(column, row)), bits(std::strtod(written[row].c_str(), nullptr))) << written[row];
    for (std::size_t cut = 1; cut <= texts.size(); cut += 4) {
      std::vector<double> block(texts.size(), 99);
      for (std::size_t first = 0; first < texts.size(); first += cut)
        d.nearest(column, first, std::min(cut, texts.size() - first), block.data() + first);
      for (std::size_t row = 0; row < texts.size(); row++)
        EXPECT_EQ(bits(block[row]), bits(d.nearest(column, row))) << texts[row] << ", blocks of " << cut;
    }
  }
  double out[2];
  EXPECT_THROW(d.nearest(0, texts.size() - 1, 2, out), polyfit::Error);
  EXPECT_THROW(d.nearest(3, 0, 1, out), polyfit::Error);
  EXPECT_THROW(polyfit::Data::from_strings({"1"}, {"1"}).nearest(2, 0, 1, out), polyfit::Error);
}

// Data as bytes keep each value exactly, each row's line and the header
// (a quoted name may hold a line end).
TEST(Library, DataKeptAsBytes) {
  const polyfit::Data d = polyfit::Data::from_text("\"a\nb\",y,w\n\n1.50,2,0.5\n# note\n-0,1e400,3\n");
  const polyfit::Data back = polyfit::Data::from_bytes(d.to_bytes());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back.header(), (std::vector<std::string>{"a\nb", "y", "w"}));
  EXPECT_EQ(back.line(1), 6);
  EXPECT_EQ(back.text(0, 0), "15e-1");
  EXPECT_EQ(back.text(1, 1), "1e400");
  EXPECT_EQ(back.nearest(1, 1), HUGE_VAL);
  EXPECT_EQ(back.to_bytes(), d.to_bytes());
}

// What lies past a bound is told as a value: which column, which rows,
// how many digits. The rows are the column's widest and finest values, the
// first of each where several tie: in a column long enough to be read by
// parts on several threads too, where the ties lie in different parts.
TEST(Library, WhatIsTooLarge) {
  std::vector<std::string> x(200000, "1.5"), y(200000, "1");
  x[100000] = x[150000] = "-123456.5";  // the widest, twice
  x[10] = x[190000] = "1.0000001";     // the finest, twice
  x[66666] = "0.25";                  // finer than most, in another part
  const struct {
    std::vector<std::string> x, y;
    std::size_t widest, finest;
    long long digits;
  } cases[] = {
      {{"1", "2e30", "3", "0.0001"}, {"1", "2", "3", "4"}, 1, 3, 35},
      {x, y, 100000, 10, 13},
  };
  for (const auto &c : cases)
    for (unsigned threads : {1u, 2u, 3u, 4u, 0u}) {
      polyfit::Options o = at_degree(1);
      o.max_digits = 12;
      o.threads = threads;
      try {
        polyfit::fit(polyfit::Data::from_strings(c.x, c.y), o);
        ADD_FAILURE() << "no error";
      } catch (const polyfit::Error &e) {
        ASSERT_EQ(e.code(), polyfit::ErrorCode::TooLarge);
        EXPECT_EQ(e.excess().what, polyfit::Excess::What::Column);
        EXPECT_EQ(e.excess().column, 0);
        EXPECT_EQ(e.excess().widest, c.widest) << c.x.size() << " values, " << threads << " threads";
        EXPECT_EQ(e.excess().finest, c.finest) << c.x.size() << " values, " << threads << " threads";
        EXPECT_EQ(e.excess().digits, c.digits);
      }
    }
}

// A flag set from another thread ends a long fit soon, as an error of its
// own, and the library is in order after it.
TEST(Library, AnInterruptedFit) {
  std::vector<double> x, y;
  for (long i = 0; i < 400000; i++) {
    x.push_back(static_cast<double>(i) * 1e-3);
    y.push_back((i * 7919 % 1000) * 0.001);
  }
  const polyfit::Data data = polyfit::Data::from_doubles(x, y);
  std::atomic<bool> stop{false};
  polyfit::Options o = at_degree(8, true);
  o.interrupt = &stop;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  expect_errors({{"interrupted", [&] { polyfit::fit(data, o); }, polyfit::ErrorCode::Interrupted}});
  setter.join();
  // A Result's figures, refined after its fit returned, neither tell the
  // caller's progress function nor heed its flag: both may be gone.
  {
    auto calls = std::make_shared<int>(0);
    polyfit::Options told = at_degree(3);
    told.progress = [calls](std::string_view, double) { ++*calls; };
    told.interrupt = &stop;
    stop = false;
    const polyfit::Result r = polyfit::fit(polyfit::Data::from_text(FIVE), told);
    stop = true;
    const int during = *calls;
    EXPECT_GT(during, 0);
    EXPECT_FALSE(r.standard_errors[3].text(150).empty());  // refined at far more bits
    EXPECT_EQ(*calls, during);
  }
  stop = false;
  EXPECT_EQ(polyfit::fit(polyfit::Data::from_text(FIVE), o).chosen, 1);
}

// A double as the figure of its exact value.
TEST(Library, TheFigureOfADouble) {
  EXPECT_EQ(polyfit::Figure::of_double(0.1).exact(), Exact("3602879701896397", "36028797018963968"));
  EXPECT_EQ(polyfit::Figure::of_double(0.1f).text(12), "0.100000001490");
  EXPECT_EQ(polyfit::Figure::of_double(-3).text(), "-3");
}

// Memory that runs out in the exact arithmetic (GMP's and FLINT's own
// requests) is an error of its own, not an abort, and the library fits
// again after it. In a child, under a limit on its address space.
TEST(Library, MemoryThatRunsOut) {
#ifdef POLYFIT_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory needs the address space";
#endif
  if (std::getenv("POLYFIT_VALGRIND") != nullptr) GTEST_SKIP() << "valgrind owns the allocator";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Values of 3000 digits at degree 60: an exact inverse of far more
    // than the limit leaves.
    std::vector<std::string> x, y;
    for (int i = 1; i < 80; i++) {
      x.push_back(std::to_string(i) + "." + std::string(3000, '7'));
      y.push_back(std::to_string(i * i % 17));
    }
    const polyfit::Data data = polyfit::Data::from_strings(x, y);
    const rlimit limit = {300UL << 20, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    int code = 1;
    try {
      const polyfit::Result r = polyfit::fit(data, at_degree(60));
      for (const polyfit::Figure &f : r.standard_errors) (void)f.text(60);
    } catch (const polyfit::Error &e) {
      if (e.code() == polyfit::ErrorCode::OutOfMemory) code = 0;
    }
    const polyfit::Result again = polyfit::fit(polyfit::Data::from_text(FIVE), at_degree(1));
    _exit(code == 0 && again.coefficients[1].text() == "0.8" ? 0 : 2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no OutOfMemory, 2: no fit after it, 3: no limit";
}

}  // namespace
