// The choice of degree from blocks of points against choose_degree of all
// of them at once: for data sets that stress each of its turns, split into
// one block, two, seven (one of them empty) and one a point, merged in
// several groupings, the degree chosen and every printed figure the same;
// the pieces that travel between processes through their bytes; every
// digit with a pass two run when asked, and past the digits a loop
// decided, those left undecided marked; and the faults a caller can make
// named, not fitted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "exact/fit.h"
#include "exact/word.h"

namespace {

Decimal decimal(const std::string &text) {
  Decimal d;
  if (!parse_decimal(text, &d)) ADD_FAILURE() << text;
  return d;
}

struct Points {
  std::vector<Decimal> x, y, w;  // w empty: every weight 1
};

struct Set {
  const char *name;
  int most;
  Points points;
  bool exact_pass = false;  // some score's text needs its exact value
};

// A fixed stream of pseudo-random numbers in [0, n).
struct Stream {
  std::uint32_t seed;
  std::uint32_t operator()(std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  }
};

// "-1.234" from a whole number of thousandths and the places shown.
std::string fixed(long long units, int places) {
  std::string digits = std::to_string(units < 0 ? -units : units);
  if (places > 0) {
    if (static_cast<int>(digits.size()) <= places) digits.insert(0, static_cast<std::size_t>(places) - digits.size() + 1, '0');
    digits.insert(digits.size() - static_cast<std::size_t>(places), ".");
  }
  return (units < 0 ? "-" : "") + digits;
}

std::vector<Set> sets() {
  std::vector<Set> out;
  Stream r{2024};
  {
    // x to one to three places row by row: a block of coarse rows has
    // scales of its own, less than all the points'
    Set s{"random, digits that vary by row", 6, {}};
    for (int i = 0; i < 60; i++) {
      const int places = 1 + i % 3;
      long long scale = 1;
      for (int p = 0; p < places; p++) scale *= 10;
      const long long x = static_cast<long long>(r(4001)) - 2000;  // thousandths in [-2, 2]
      const double xv = static_cast<double>(x) / 1000;
      s.points.x.push_back(decimal(fixed(x * scale / 1000, places)));
      const auto y = static_cast<long long>((1 + xv - 0.5 * xv * xv) * 10000) + static_cast<long long>(r(2001)) - 1000;
      s.points.y.push_back(decimal(fixed(y, 4)));
    }
    out.push_back(s);
  }
  {
    // enough points that a block's pass two is shared among threads
    Set s{"6,000 points, passes on threads", 4, {}};
    for (int i = 0; i < 6000; i++) {
      s.points.x.push_back(decimal(fixed(static_cast<long long>(r(20001)) - 10000, 4)));
      s.points.y.push_back(decimal(fixed(static_cast<long long>(r(2001)) - 1000, 3)));
    }
    out.push_back(s);
  }
  {
    Set s{"weighted, some weights 0", 5, {}};
    const char *weights[] = {"0.5", "2", "1.25", "3", "1", "0.75", "0"};
    for (int i = 0; i < 49; i++) {
      const double xv = -1 + i / 24.0;
      s.points.x.push_back(decimal(fixed(static_cast<long long>(xv * 1000), 3)));
      s.points.y.push_back(decimal(fixed(static_cast<long long>((xv * xv * xv - xv) * 1000) + r(301), 3)));
      s.points.w.push_back(decimal(weights[i % 7]));
    }
    out.push_back(s);
  }
  {
    // 1000.000 to 1000.039: the powers of x share their leading digits
    Set s{"ill-conditioned, x far from 0", 8, {}};
    for (int i = 0; i < 40; i++) {
      s.points.x.push_back(decimal("1000." + fixed(1000 + i, 0).substr(1)));
      const long long t = i - 20;
      s.points.y.push_back(decimal(fixed(t * t * t - 40 * t * t + static_cast<long long>(r(500)), 2)));
    }
    out.push_back(s);
  }
  {
    // five distinct x, one of them once: the highest degree they
    // determine has no score
    Set s{"few distinct x, one alone", 6, {}};
    for (int i = 0; i < 12; i++) {
      s.points.x.push_back(decimal(std::to_string(1 + i % 4)));
      s.points.y.push_back(decimal(std::to_string(r(20))));
    }
    s.points.x.push_back(decimal("5"));
    s.points.y.push_back(decimal("7"));
    out.push_back(s);
  }
  {
    // the highest degree's score the mean of the groups' spreads: 65.51625
    // here, on a rounding boundary at 6 digits
    Set s{"few distinct x, each repeated", 6, {}, true};
    for (int i = 0; i < 12; i++) {
      s.points.x.push_back(decimal(fixed(5 * (i % 4), 1)));
      s.points.y.push_back(decimal(fixed(r(200), 1)));
    }
    out.push_back(s);
  }
  {
    // y = 2 - 3x + x^2: from degree 2 on every residual is 0, every score
    // 0 and the rule's comparisons 0 <= 0 + 0, on the boundary
    Set s{"an exact fit, residual 0", 5, {}};
    for (int x = -4; x < 8; x++) {
      s.points.x.push_back(decimal(std::to_string(x)));
      s.points.y.push_back(decimal(std::to_string(2 - 3 * x + x * x)));
    }
    out.push_back(s);
  }
  {
    // every point's term the same: the least score's standard error is 0,
    // and the rule's comparison of that score with itself plus it is on
    // the boundary, which no ball parts
    Set s{"a standard error of 0, the rule on its boundary", 1, {}, true};
    const char *xs[] = {"0", "0", "1", "1"}, *ys[] = {"1", "-1", "1", "-1"};
    for (int i = 0; i < 4; i++) {
      s.points.x.push_back(decimal(xs[i]));
      s.points.y.push_back(decimal(ys[i]));
    }
    out.push_back(s);
  }
  {
    // scores such as 3.125, on a rounding boundary at 3 digits
    Set s{"small whole numbers, scores with few digits", 2, {}, true};
    const int ys[] = {1, 3, 2, 5, 4};
    for (int i = 0; i < 5; i++) {
      s.points.x.push_back(decimal(std::to_string(i + 1)));
      s.points.y.push_back(decimal(std::to_string(ys[i])));
    }
    out.push_back(s);
  }
  return out;
}

// A block of rows [lo, hi) of the points, and its FitData.
struct Block {
  Points p;
  FitData data;
};
std::vector<Block> blocks_of(const Points &all, const std::vector<std::size_t> &ends) {
  std::vector<Block> out(ends.size());
  std::size_t lo = 0;
  for (std::size_t b = 0; b < ends.size(); b++) {
    for (std::size_t k = lo; k < ends[b]; k++) {
      out[b].p.x.push_back(all.x[k]);
      out[b].p.y.push_back(all.y[k]);
      if (!all.w.empty()) out[b].p.w.push_back(all.w[k]);
    }
    lo = ends[b];
  }
  for (Block &b : out) {
    b.data.columns(&b.p.x, &b.p.y, all.w.empty() ? nullptr : &b.p.w);
    b.data.threads = 3;
  }
  return out;
}

enum class Grouping { Left, Right, Tree, Shuffled };

template <class T>
T merge_all(std::vector<T> parts, Grouping g, const std::function<T(const T &, const T &)> &merge) {
  if (g == Grouping::Shuffled) {
    Stream r{static_cast<std::uint32_t>(parts.size())};
    for (std::size_t k = parts.size(); k > 1; k--) std::swap(parts[k - 1], parts[r(static_cast<std::uint32_t>(k))]);
  }
  if (g == Grouping::Right) {
    T m = parts.back();
    for (std::size_t k = parts.size() - 1; k-- > 0;) m = merge(parts[k], m);
    return m;
  }
  if (g == Grouping::Tree) {
    while (parts.size() > 1) {
      std::vector<T> next;
      for (std::size_t k = 0; k + 1 < parts.size(); k += 2) next.push_back(merge(parts[k], parts[k + 1]));
      if (parts.size() % 2 == 1) next.push_back(parts.back());
      parts = std::move(next);
    }
    return parts[0];
  }
  T m = parts[0];
  for (std::size_t k = 1; k < parts.size(); k++) m = merge(m, parts[k]);
  return m;
}

// What crosses to another process, there and back through its bytes.
XCounts travelled(const XCounts &c, bool wire) {
  if (!wire) return c;
  const std::string b = to_bytes(c);
  XCounts back = x_counts_from_bytes(b);
  EXPECT_EQ(to_bytes(back), b);
  return back;
}
LooPlan travelled(const LooPlan &p, bool wire) {
  if (!wire) return p;
  const std::string b = to_bytes(p);
  LooPlan back = loo_plan_from_bytes(b);
  EXPECT_EQ(to_bytes(back), b);
  return back;
}
LooTerms travelled(const LooTerms &t, bool wire) {
  if (!wire) return t;
  const std::string b = to_bytes(t);
  LooTerms back = loo_terms_from_bytes(b);
  EXPECT_EQ(to_bytes(back), b);
  return back;
}

FitData options() {
  FitData o;
  o.eval = {decimal("0.5")};
  return o;
}

struct BlockRun {
  DegreeChoice choice;
  std::vector<LooPlan> plans;  // the passes two it asked for
};

// The choice as a caller of the blocks makes it: pass one on each block,
// merged; pass two on each block as often as the finish asks, merged.
BlockRun by_blocks(const Set &s, const std::vector<std::size_t> &ends, Grouping g, bool wire) {
  std::vector<Block> blocks = blocks_of(s.points, ends);
  std::vector<PointSums> sums;
  std::vector<XCounts> counts;
  for (const Block &b : blocks) {
    sums.push_back(point_sums(b.data, s.most));
    counts.push_back(travelled(x_counts(b.data, s.most), wire));
  }
  const PointSums all = merge_all<PointSums>(sums, g, [](const PointSums &a, const PointSums &b) { return merged(a, b); });
  const XCounts x = merge_all<XCounts>(counts, g, [wire](const XCounts &a, const XCounts &b) {
    return travelled(merged(a, b), wire);
  });
  BlockRun run;
  ChoiceFinish finish(all, x, options(), 30);
  while (std::optional<LooPlan> plan = finish.next()) {
    run.plans.push_back(*plan);
    if (run.plans.size() > 40) {
      ADD_FAILURE() << s.name << ": the finish asks without end";
      break;
    }
    const LooPlan sent = travelled(*plan, wire);
    std::vector<LooTerms> terms;
    for (const Block &b : blocks) terms.push_back(travelled(loo_terms(b.data, sent), wire));
    finish.add(travelled(merge_all<LooTerms>(terms, g, [](const LooTerms &a, const LooTerms &b) { return merged(a, b); }),
                         wire));
  }
  run.choice = finish.choice();
  return run;
}

// Every text a report of the choice may print, each named, at the
// shortest and at 30 digits.
std::vector<std::pair<std::string, std::string>> texts(const DegreeChoice &c) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto add = [&out](const std::string &name, const Quantity &q) {
    out.emplace_back(name, q.available ? shortest_text(q) + " | " + digits_text(q, 30) : "n/a");
  };
  out.emplace_back("status", std::to_string(static_cast<int>(c.status)));
  out.emplace_back("chosen", std::to_string(c.chosen));
  out.emplace_back("rows", std::to_string(c.rows.size()));
  for (const DegreeRow &row : c.rows) {
    const std::string d = "degree " + std::to_string(row.degree) + " ";
    add(d + "residual SD", row.residual_sd);
    add(d + "R-squared", row.r_squared);
    add(d + "AIC", row.aic);
    add(d + "BIC", row.bic);
    add(d + "LOO CV", row.cross_validation);
    add(d + "LOO CV SE", row.cross_validation_se);
  }
  out.emplace_back("fit", std::to_string(c.fit.points) + " " + std::to_string(c.fit.distinct) + " " +
                              std::to_string(c.fit.dof));
  for (std::size_t j = 0; j < c.fit.coefficients.size(); j++) {
    add("a" + std::to_string(j), c.fit.coefficients[j]);
    add("se" + std::to_string(j), c.fit.standard_errors[j]);
  }
  for (const Statistic &st : c.fit.statistics) add(st.name, st.value);
  for (const Prediction &p : c.fit.predictions) {
    add("fitted", p.fitted);
    add("lower", p.lower);
  }
  return out;
}

void expect_same(const DegreeChoice &got, const DegreeChoice &want, const std::string &where) {
  const auto a = texts(got), b = texts(want);
  ASSERT_EQ(a.size(), b.size()) << where;
  for (std::size_t k = 0; k < a.size(); k++) EXPECT_EQ(a[k], b[k]) << where;
}

TEST(ChoiceBlocks, EverySplitAndGroupingGivesTheChoiceOfAllThePoints) {
  for (const Set &s : sets()) {
    const std::size_t N = s.points.x.size();
    FitData whole = options();
    whole.columns(&s.points.x, &s.points.y, s.points.w.empty() ? nullptr : &s.points.w);
    const DegreeChoice want = choose_degree(whole, s.most);
    ASSERT_EQ(want.status, ExactFit::Status::Ok) << s.name;
    std::vector<std::size_t> one_each;
    for (std::size_t k = 1; k <= N; k++) one_each.push_back(k);
    // seven, the third empty
    const std::vector<std::size_t> seven = {N / 9, N / 5, N / 5, N / 3, N / 2, N - 2, N};
    struct Split {
      const char *name;
      std::vector<std::size_t> ends;
      Grouping grouping;
      bool wire;
    } splits[] = {
        {"one block", {N}, Grouping::Left, false},
        {"two blocks", {N / 3, N}, Grouping::Right, true},
        {"seven, merged left", seven, Grouping::Left, false},
        {"seven, merged right", seven, Grouping::Right, false},
        {"seven, merged as a tree", seven, Grouping::Tree, true},
        {"seven, shuffled", seven, Grouping::Shuffled, false},
        {"a point each, as a tree, through bytes", one_each, Grouping::Tree, true},
        {"a point each, shuffled", one_each, Grouping::Shuffled, false},
    };
    bool exact_asked = false;
    for (const Split &split : splits) {
      const std::string where = std::string(s.name) + ", " + split.name;
      const BlockRun run = by_blocks(s, split.ends, split.grouping, split.wire);
      expect_same(run.choice, want, where);
      ASSERT_FALSE(run.plans.empty()) << where;
      EXPECT_EQ(run.plans[0].bits, 128) << where;
      for (const LooPlan &p : run.plans) exact_asked = exact_asked || p.bits == 0;
    }
    EXPECT_EQ(exact_asked, s.exact_pass) << s.name;
  }
}

// With a pass two to run whenever it is asked, the finish needs no loop,
// and its scores give choose_degree's digits at any count, past those a
// loop decides too.
TEST(ChoiceBlocks, APassRunWhenAskedGivesEveryDigit) {
  for (const Set &s : sets()) {
    FitData whole = options();
    whole.columns(&s.points.x, &s.points.y, s.points.w.empty() ? nullptr : &s.points.w);
    const DegreeChoice want = choose_degree(whole, s.most);
    const std::size_t N = s.points.x.size();
    std::vector<Block> blocks = blocks_of(s.points, {N / 2, N});
    ChoiceFinish finish(merged(point_sums(blocks[0].data, s.most), point_sums(blocks[1].data, s.most)),
                        merged(x_counts(blocks[0].data, s.most), x_counts(blocks[1].data, s.most)), options(), 0);
    EXPECT_THROW(finish.choice(), std::logic_error) << s.name;
    const DegreeChoice got = finish.choice([&blocks](const LooPlan &plan) {
      return merged(loo_terms(blocks[0].data, plan), loo_terms(blocks[1].data, plan));
    });
    expect_same(got, want, s.name);
    for (std::size_t d = 0; d < want.rows.size(); d++)
      for (int digits : {3, 45}) {
        EXPECT_EQ(digits_text(got.rows[d].cross_validation, digits), digits_text(want.rows[d].cross_validation, digits))
            << s.name << ", degree " << d << ", " << digits << " digits";
        EXPECT_EQ(digits_text(got.rows[d].cross_validation_se, digits),
                  digits_text(want.rows[d].cross_validation_se, digits))
            << s.name << ", degree " << d << ", " << digits << " digits";
      }
  }
}

// Past the digits a loop decided, a score the terms had cannot decide is
// shown to the digits they do, marked: never a guess.
TEST(ChoiceBlocks, DigitsPastTheLoopsAreMarkedWhereUndecided) {
  bool marked = false;
  for (const Set &s : sets()) {
    if (!s.exact_pass) continue;
    FitData whole = options();
    whole.columns(&s.points.x, &s.points.y, s.points.w.empty() ? nullptr : &s.points.w);
    const DegreeChoice want = choose_degree(whole, s.most);
    ChoiceFinish finish(point_sums(whole, s.most), x_counts(whole, s.most), options(), 0);
    while (std::optional<LooPlan> plan = finish.next()) finish.add(loo_terms(whole, *plan));
    const DegreeChoice got = finish.choice();
    for (std::size_t d = 0; d < want.rows.size(); d++)
      for (const auto &[a, b] : {std::make_pair(&got.rows[d].cross_validation, &want.rows[d].cross_validation),
                                 std::make_pair(&got.rows[d].cross_validation_se, &want.rows[d].cross_validation_se)}) {
        if (!b->available) continue;
        const std::string where = std::string(s.name) + ", degree " + std::to_string(d);
        EXPECT_EQ(shortest_text(*a), shortest_text(*b)) << where;
        for (int digits = 1; digits <= 30; digits++) {
          const std::string text = digits_text(*a, digits);
          if (text == digits_text(*b, digits)) continue;
          marked = true;
          ASSERT_TRUE(undecided(text)) << where << ": " << text;
          // the digits shown are the score's to fewer digits
          const std::string shown = text.substr(0, text.size() - 1);
          bool fewer = false;
          for (int k = 1; k < digits; k++) fewer = fewer || digits_text(*b, k) == shown;
          EXPECT_TRUE(fewer) << where << ": " << text;
        }
      }
  }
  EXPECT_TRUE(marked) << "no score the loop left undecided";
}

// Every pass's balls hold the terms: at 128 bits in double words (some 100
// bits) at each width this CPU runs, where the figures allow, and in Arb
// alone, and at 256 bits (Arb), each
// holding the terms' ball at 2048 bits, for the sets above and for figures
// at the edges of what double words hold, where the pass must fall back to
// Arb. Where the figures fit double words, the balls at 128 bits know
// every 1 - h_ii to be positive that 2048 bits do, and are no wider than
// 2^-80 of the terms (where they are not 0): narrow enough to decide a
// double's digits.
TEST(ChoiceBlocks, EveryPassEnclosesTheTerms) {
  struct Case {
    Set set;
    bool words;
  };
  std::vector<Case> all;
  for (Set &s : sets()) all.push_back({std::move(s), true});
  Stream r{77};
  const auto add = [&](const char *name, int most, bool words, const std::function<std::string(int)> &x,
                       const std::function<std::string(int)> &y, int count) {
    Set s{name, most, {}};
    for (int i = 0; i < count; i++) {
      s.points.x.push_back(decimal(x(i)));
      s.points.y.push_back(decimal(y(i)));
    }
    all.push_back({s, words});
  };
  // scaled x up to 2^52 = 4503599627370496 and past it, and y past 2^53
  add("x whole to 2^52", 4, true, [&](int i) { return std::to_string(4503599627370496LL - 1000000LL * i); },
      [&](int) { return std::to_string(r(1000)); }, 30);
  add("x past 2^52", 4, false, [&](int i) { return std::to_string(4503599627370497LL + 1000000LL * i); },
      [&](int) { return std::to_string(r(1000)); }, 30);
  add("y past 2^53", 3, false, [&](int i) { return std::to_string(i); },
      [&](int i) { return std::to_string(9007199254740993LL + 12345LL * i * i + r(100)); }, 30);
  add("17 digits", 5, false, [&](int i) { return "0." + std::to_string(12345678901234567LL + 98765432101LL * i); },
      [&](int) { return fixed(static_cast<long long>(r(20001)) - 10000, 4); }, 40);
  add("x tiny and spread", 6, true, [&](int i) { return fixed(static_cast<long long>(r(2000001)) - 1000000 + i, 9); },
      [&](int) { return fixed(static_cast<long long>(r(2001)) - 1000, 2); }, 3000);
  for (const Case &c : all) {
    const Set &s = c.set;
    FitData whole = options();
    whole.columns(&s.points.x, &s.points.y, s.points.w.empty() ? nullptr : &s.points.w);
    ChoiceFinish finish(point_sums(whole, s.most), x_counts(whole, s.most), options(), 0);
    const std::optional<LooPlan> first = finish.next();
    ASSERT_TRUE(first.has_value()) << s.name;
    LooPlan plan = *first;
    plan.bits = 2048;
    const LooTerms fine = loo_terms(whole, plan);
    // each width of double words this CPU runs, then Arb alone (-1)
    std::vector<std::pair<long, int>> passes;
    for (int width : word_widths()) passes.emplace_back(128, width);
    passes.emplace_back(128, -1);
    passes.emplace_back(256, 0);
    for (const auto &[bits, width] : passes) {
      plan.bits = bits;
      whole.word_width = width;
      const LooTerms t = loo_terms(whole, plan);
      ASSERT_EQ(t.sum.size(), fine.sum.size()) << s.name;
      for (std::size_t k = 0; k < t.sum.size(); k++) {
        const std::string where = std::string(s.name) + ", degree " + std::to_string(k) + ", " + std::to_string(bits) +
                                  " bits, words of " + std::to_string(width);
        if (fine.bad[k]) continue;
        const bool words = c.words && width >= 0 && bits == 128;
        if (words || bits == 256) ASSERT_FALSE(t.bad[k]) << where;
        if (t.bad[k]) continue;
        for (const auto &[mid_fine, rad_fine, mid, rad] :
             {std::make_tuple(&fine.sum[k], &fine.sum_rad[k], &t.sum[k], &t.sum_rad[k]),
              std::make_tuple(&fine.squares[k], &fine.squares_rad[k], &t.squares[k], &t.squares_rad[k])}) {
          // [mid_fine -+ rad_fine] within [mid -+ rad]
          Rat off, room, bound;
          fmpq_sub(off.get(), mid_fine->get(), mid->get());
          fmpq_abs(off.get(), off.get());
          fmpq_sub(room.get(), rad->get(), rad_fine->get());
          EXPECT_LE(fmpq_cmp(off.get(), room.get()), 0) << where << ": the terms outside the ball";
          // terms that are 0 (an exact fit's) have no relative width
          fmpq_abs(bound.get(), mid_fine->get());
          fmpq_mul_2exp(room.get(), rad_fine->get(), 100);
          if (fmpq_cmp(bound.get(), room.get()) < 0) continue;
          fmpq_div_2exp(bound.get(), bound.get(), 80);
          if (words) EXPECT_LE(fmpq_cmp(rad->get(), bound.get()), 0) << where << ": a ball too wide";
        }
      }
    }
  }
}

// The choice and every figure it prints are the same with the pass in
// double words at each width this CPU runs and in Arb's balls alone, on
// one thread and on three.
TEST(ChoiceBlocks, EveryWidthOfWordsGivesTheSameChoice) {
  for (const Set &s : sets()) {
    FitData whole = options();
    whole.columns(&s.points.x, &s.points.y, s.points.w.empty() ? nullptr : &s.points.w);
    whole.word_width = -1;
    whole.threads = 1;
    const DegreeChoice want = choose_degree(whole, s.most);
    for (int width : word_widths())
      for (unsigned threads : {1u, 3u}) {
        whole.word_width = width;
        whole.threads = threads;
        expect_same(choose_degree(whole, s.most), want,
                    std::string(s.name) + ", words of " + std::to_string(width) + ", " + std::to_string(threads) +
                        " threads");
      }
  }
}

// What a caller may get wrong: named, never fitted.
TEST(ChoiceBlocks, FaultsAreNamed) {
  const Set s = sets()[0];
  const std::size_t N = s.points.x.size();
  std::vector<Block> blocks = blocks_of(s.points, {N / 2, N});
  const PointSums half = point_sums(blocks[0].data, s.most);
  const XCounts counts = merged(x_counts(blocks[0].data, s.most), x_counts(blocks[1].data, s.most));
  ChoiceFinish finish(merged(half, point_sums(blocks[1].data, s.most)), counts, options(), 0);
  const std::optional<LooPlan> plan = finish.next();
  ASSERT_TRUE(plan.has_value());
  // a plan of whole x and y: a block with a tenth is not of its points
  Points coarse{{decimal("1"), decimal("2"), decimal("3"), decimal("4")}, {decimal("1"), decimal("2"), decimal("2"), decimal("3")}, {}};
  Points fine{{decimal("1.5")}, {decimal("2")}, {}};
  FitData coarse_data, fine_data;
  coarse_data.columns(&coarse.x, &coarse.y, nullptr);
  fine_data.columns(&fine.x, &fine.y, nullptr);
  ChoiceFinish of_coarse(point_sums(coarse_data, 1), x_counts(coarse_data, 1), options(), 0);
  const std::optional<LooPlan> half_plan = of_coarse.next();
  ASSERT_TRUE(half_plan.has_value());
  const std::string xs = to_bytes(counts), plan_bytes = to_bytes(*plan),
                    terms = to_bytes(loo_terms(blocks[0].data, *plan));
  struct Fault {
    const char *name;
    std::function<void()> run;
  } faults[] = {
      {"a block that is not one of the plan's points", [&] { loo_terms(fine_data, *half_plan); }},
      {"the terms of one block of two added as all", [&] { finish.add(loo_terms(blocks[0].data, *plan)); }},
      {"x counts for two largest degrees merged", [&] { merged(counts, x_counts(blocks[0].data, s.most + 1)); }},
      {"terms of two plans merged",
       [&] { merged(loo_terms(blocks[0].data, *plan), loo_terms(blocks[0].data, *half_plan)); }},
      {"x counts cut short", [&] { x_counts_from_bytes(xs.substr(0, xs.size() - 3)); }},
      {"a plan with a line more", [&] { loo_plan_from_bytes(plan_bytes + "0\n"); }},
      {"terms with a mark of another kind", [&] { loo_terms_from_bytes("polyfit-sums 2" + terms.substr(terms.find('\n'))); }},
      {"terms whose ball is not of floats",
       [&] {
         std::string t = terms;
         const std::size_t line = t.find('\n', t.find('\n') + 1);  // the first degree's line ends here
         t.insert(line, "/3");
         loo_terms_from_bytes(t);
       }},
  };
  for (const Fault &f : faults) EXPECT_THROW(f.run(), std::invalid_argument) << f.name;
}

}  // namespace
