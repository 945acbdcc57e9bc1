// The exact power sums against the plain sums of their definition: with
// every build of the inner loop this CPU can run and on one thread or
// several, for x narrow and wide, of either sign, weights with zeros, and
// counts of points that leave some lanes of a group empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "exact/fit.h"
#include "exact/lanes.h"

namespace {

Decimal decimal(const std::string &text) {
  Decimal d;
  if (!parse_decimal(text, &d)) ADD_FAILURE() << text;
  return d;
}

// sum W X^e and sum W X^j Y, sum W Y^2 over the points of non-zero weight,
// in the integers of the sums' scales, one point at a time.
void plain_sums(const std::vector<Decimal> &x, const std::vector<Decimal> &y, const std::vector<Decimal> &w,
                const PointSums &at, std::vector<Int> *S, std::vector<Int> *T, Int *wyy) {
  S->assign(at.S.size(), Int());
  T->assign(at.T.size(), Int());
  const auto whole = [](const Decimal &d, long long scale, Int *out) {
    fmpz_set_str(out->get(), d.digits().empty() ? "0" : d.digits().c_str(), 10);
    Int ten(10), p;
    fmpz_pow_ui(p.get(), ten.get(), static_cast<ulong>(d.exp10 + scale));
    fmpz_mul(out->get(), out->get(), p.get());
    if (d.negative) fmpz_neg(out->get(), out->get());
  };
  Int X, Y, W, p;
  for (std::size_t k = 0; k < x.size(); k++) {
    if (w[k].zero()) continue;
    whole(x[k], at.dx, &X);
    whole(y[k], at.dy, &Y);
    whole(w[k], at.dw, &W);
    fmpz_set(p.get(), W.get());
    for (std::size_t e = 0; e < S->size(); e++) {
      fmpz_add((*S)[e].get(), (*S)[e].get(), p.get());
      if (e < T->size()) fmpz_addmul((*T)[e].get(), p.get(), Y.get());
      fmpz_mul(p.get(), p.get(), X.get());
    }
    fmpz_mul(p.get(), W.get(), Y.get());
    fmpz_addmul(wyy->get(), p.get(), Y.get());
  }
}

TEST(Sums, EveryBuildAndThreadCountGivesTheSumsOfTheirDefinition) {
  const LaneKernel *const *kernels = nullptr;
  const int count = runnable_lane_kernels(&kernels);
  std::uint32_t seed = 4242;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  struct Case {
    const char *name;
    std::size_t points;
    int degree;
    int x_digits;  // of x's whole numbers: past 9 the sums leave 32 bits
    int sign = 0;  // of every x, or 0: either
    const char *lead = "";  // digits before every x's: far from 0 beside their spread
  } cases[] = {{"narrow x, a group not full", 16387 * 3 + 5, 7, 6},
               {"narrow x, high degree", 40001, 20, 4},
               {"wide x", 20003, 5, 14},
               // split among threads for their work, not their count
               {"few points, a high degree", 3001, 100, 6},
               {"a few points", 13, 3, 6},
               // about 0, the points below it apart; about the least x
               // where 0 is far, with and without a move back
               {"x below 0 only", 3001, 60, 5, -1},
               {"x far above 0", 5003, 40, 4, 1, "73"},
               {"x far below 0", 5003, 40, 4, -1, "73"},
               {"x at and above 0", 5003, 12, 1, 1}};
  for (const Case &c : cases) {
    std::vector<Decimal> x, y, w;
    for (std::size_t i = 0; i < c.points; i++) {
      std::string digits;
      for (int d = 0; d < c.x_digits; d++) digits += static_cast<char>('0' + next() % 10);
      const bool minus = c.sign != 0 ? c.sign < 0 : next() % 2 == 1;
      const std::string places = *c.lead != '\0' ? "e-2" : "e-" + std::to_string(i % 5);
      x.push_back(decimal((minus ? "-" : "") + std::string(c.lead) + digits + places));
      y.push_back(decimal(std::to_string(static_cast<int>(next() % 2000001) - 1000000) + "e-" + std::to_string(i % 3)));
      w.push_back(decimal(i % 9 == 0 ? "0" : std::to_string(1 + next() % 50) + (i % 2 ? ".25" : "")));
    }
    FitData data;
    data.columns(&x, &y, &w);
    data.degree = c.degree;
    std::vector<Int> S, T;
    Int wyy;
    bool planned = false;
    for (int k = 0; k < count; k++)
      for (unsigned threads : {1u, 3u}) {
        data.lanes = kernels[k];
        data.threads = threads;
        const PointSums sums = point_sums(data, c.degree);
        if (!planned) {
          plain_sums(x, y, w, sums, &S, &T, &wyy);
          planned = true;
        }
        const std::string where = std::string(c.name) + ", " + kernels[k]->name + ", " + std::to_string(threads);
        for (std::size_t e = 0; e < S.size(); e++) EXPECT_TRUE(fmpz_equal(sums.S[e].get(), S[e].get())) << where << " S" << e;
        for (std::size_t j = 0; j < T.size(); j++) EXPECT_TRUE(fmpz_equal(sums.T[j].get(), T[j].get())) << where << " T" << j;
        EXPECT_TRUE(fmpz_equal(sums.wyy.get(), wyy.get())) << where;
      }
  }
}

}  // namespace
