// The library through its public header alone: the figures the command
// line prints, as doubles, texts and exact values; data from text, from
// doubles (the binary values they hold) and from decimal strings; the
// errors as values of one type; and two fits at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "polyfit/polyfit.h"

namespace {

const char *const FIVE = "x,y\n1,1\n2,3\n3,2\n4,5\n5,4\n";

using Exact = std::pair<std::string, std::string>;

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
  ASSERT_EQ(r.predictions.size(), 2u);
  EXPECT_EQ(r.predictions[1].x, "2.50");
  EXPECT_EQ(r.predictions[1].fitted.exact(), Exact("13", "5"));
  EXPECT_EQ(r.predictions[0].lower.text(), "-4.451976890758222");
  EXPECT_FALSE(r.predictions[0].lower.rational());  // it holds t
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
}

TEST(Library, ErrorsAreValues) {
  polyfit::Options o;
  o.degree = 1;
  struct Case {
    const char *name;
    std::function<void()> run;
    polyfit::ErrorCode code;
    long line;
    int column;
  } cases[] = {
      {"fewer distinct x than coefficients", [&] { polyfit::fit(polyfit::Data::from_strings({"2", "2.0"}, {"1", "2"}), o); },
       polyfit::ErrorCode::Undetermined, 0, 0},
      {"a field that is no number", [&] { polyfit::Data::from_text("x,y\n1,2\n2,n/a\n"); }, polyfit::ErrorCode::BadInput, 3, 2},
      {"not a finite double", [&] { polyfit::Data::from_doubles({1, 2}, {1, 1.0 / 0.0}); }, polyfit::ErrorCode::BadInput, 0, 0},
      {"columns of unequal length", [&] { polyfit::Data::from_doubles({1, 2}, {1}); }, polyfit::ErrorCode::BadInput, 0, 0},
      {"a degree past the bound", [&] {
         polyfit::Options high;
         high.degree = 101;
         polyfit::fit(polyfit::Data::from_text(FIVE), high);
       },
       polyfit::ErrorCode::TooLarge, 0, 0},
  };
  for (const Case &c : cases) {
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
  std::thread a([&] { both0 = run(0); }), b([&] { both1 = run(1); });
  a.join();
  b.join();
  EXPECT_EQ(both0, alone0);
  EXPECT_EQ(both1, alone1);
}

}  // namespace
