// The two kernels that carry the work: the assembly of the normal equations
// (one power sum per exponent) and the elimination. The elimination also
// reports its rate as a fraction of the peak for the arithmetic it uses:
// single-precision fused multiply-adds in the widest vectors the CPU can
// run (sixteen lanes with AVX-512, eight with AVX2), measured here first by
// a loop that does nothing else, on one core and on as many cores as the
// elimination's threads, all running at once: cores that share a chip's
// power and memory do not each keep the rate one core has alone.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "solver/fitstate.h"
#include "solver/fparith.h"
#include "solver/kernels.h"
#include "solver/parallel.h"
#include "solver/solver.h"

namespace {

// Twelve chains of FMAs, more than the units' latency times their count
// on any CPU here, so that the loop waits on nothing but the units.
#define F(v) v = _mm256_fnmadd_ps(m, u, v);
__attribute__((target("avx2,fma"), noinline)) float fma_loop8(long iters, float seed) {
  __m256 a0 = _mm256_set1_ps(seed), a1 = _mm256_set1_ps(seed + 1), a2 = _mm256_set1_ps(seed + 2),
         a3 = _mm256_set1_ps(seed + 3), a4 = _mm256_set1_ps(seed + 4), a5 = _mm256_set1_ps(seed + 5),
         a6 = _mm256_set1_ps(seed + 6), a7 = _mm256_set1_ps(seed + 7), a8 = _mm256_set1_ps(seed + 8),
         a9 = _mm256_set1_ps(seed + 9), a10 = _mm256_set1_ps(seed + 10), a11 = _mm256_set1_ps(seed + 11);
  const __m256 m = _mm256_set1_ps(0.999999f), u = _mm256_set1_ps(1e-7f);
  for (long k = 0; k < iters; k++) {
    F(a0) F(a1) F(a2) F(a3) F(a4) F(a5) F(a6) F(a7) F(a8) F(a9) F(a10) F(a11)
  }
  const __m256 s = _mm256_add_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)),
                    _mm256_add_ps(_mm256_add_ps(a4, a5), _mm256_add_ps(a6, a7))),
      _mm256_add_ps(_mm256_add_ps(a8, a9), _mm256_add_ps(a10, a11)));
  return _mm256_cvtss_f32(s);
}
#undef F

#define F(v) v = _mm512_fnmadd_ps(m, u, v);
__attribute__((target("avx512f"), noinline)) float fma_loop16(long iters, float seed) {
  __m512 a0 = _mm512_set1_ps(seed), a1 = _mm512_set1_ps(seed + 1), a2 = _mm512_set1_ps(seed + 2),
         a3 = _mm512_set1_ps(seed + 3), a4 = _mm512_set1_ps(seed + 4), a5 = _mm512_set1_ps(seed + 5),
         a6 = _mm512_set1_ps(seed + 6), a7 = _mm512_set1_ps(seed + 7), a8 = _mm512_set1_ps(seed + 8),
         a9 = _mm512_set1_ps(seed + 9), a10 = _mm512_set1_ps(seed + 10), a11 = _mm512_set1_ps(seed + 11);
  const __m512 m = _mm512_set1_ps(0.999999f), u = _mm512_set1_ps(1e-7f);
  for (long k = 0; k < iters; k++) {
    F(a0) F(a1) F(a2) F(a3) F(a4) F(a5) F(a6) F(a7) F(a8) F(a9) F(a10) F(a11)
  }
  const __m512 s = _mm512_add_ps(
      _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(a0, a1), _mm512_add_ps(a2, a3)),
                    _mm512_add_ps(_mm512_add_ps(a4, a5), _mm512_add_ps(a6, a7))),
      _mm512_add_ps(_mm512_add_ps(a8, a9), _mm512_add_ps(a10, a11)));
  return _mm512_reduce_add_ps(s);
}
#undef F

// The widest FMA of the tables this CPU and system can run: the AVX-512
// table is listed only where both keep its registers.
bool has_sixteen_lanes() {
  const Kernels *const *tables = nullptr;
  const int count = runnable_kernels(&tables);
  for (int t = 0; t < count; t++)
    if (std::strcmp(tables[t]->name, "avx512") == 0) return true;
  return false;
}

const bool WIDE = has_sixteen_lanes();
const int LANES = WIDE ? 16 : 8;

float fma_loop(long iters, float seed) {
  return WIDE ? fma_loop16(iters, seed) : fma_loop8(iters, seed);
}

// The peak of `threads` cores (element updates a second, all of them
// together): as many loops of `iters` steps, started at once and timed
// until the last ends; the best of three.
double peak_of(long iters, int threads) {
  double best = 0;
  for (int t = 0; t < 3; t++) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> crew;
    for (int i = 1; i < threads; i++)
      crew.emplace_back([&, i] {
        ready.fetch_add(1);
        while (!go.load()) {
        }
        benchmark::DoNotOptimize(fma_loop(iters, 1.0f + static_cast<float>(i)));
      });
    while (ready.load() < threads - 1) {
    }
    const auto t0 = std::chrono::steady_clock::now();
    go.store(true);
    benchmark::DoNotOptimize(fma_loop(iters, 1.0f + static_cast<float>(t)));
    for (std::thread &c : crew) c.join();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::max(best, static_cast<double>(iters) * 12 * LANES * threads / s);
  }
  return best;
}

// A fit state of n equations holding a well-conditioned system, so that
// every elimination runs to its end.
std::vector<float> system_values;

void make_system(int n) {
  N = static_cast<int16_t>(n);
  K = static_cast<int16_t>(n - 1);
  allocmatrix();
  std::mt19937 g(1);
  std::uniform_real_distribution<float> u(-1, 1);
  system_values.resize(static_cast<std::size_t>(n) * (n + 1));
  for (auto &v : system_values) v = u(g);
  for (int i = 0; i < n; i++) system_values[static_cast<std::size_t>(i) * (n + 1) + i] += static_cast<float>(n);
}

void load_system(int n) {
  for (int i = 0; i < n; i++) {
    std::memcpy(sums[i], &system_values[static_cast<std::size_t>(i) * (n + 1)], sizeof(float) * static_cast<std::size_t>(n));
    b[i] = system_values[static_cast<std::size_t>(i) * (n + 1) + n];
    a[i] = 0;
  }
}

void Elimination(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  solver_threads = static_cast<int>(state.range(1));
  make_system(n);
  double seconds = 0;
  const int threads = threads_for(static_cast<double>(n) * n * n / 3);
  double share = 0;  // the best of the iterations' rates, each beside its peaks
  for (auto _ : state) {
    load_system(n);
    fault_arm();
    // The host's speed drifts from one second to the next: each iteration
    // is set beside a peak of as many cores as it has threads, measured
    // just before it and just after.
    const double before = peak_of(20000000 / LANES * 8, threads);
    const auto t0 = std::chrono::steady_clock::now();
    gauss();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A peak taken while other work held the cores would flatter a run of
    // many seconds: the higher of the two is its limit.
    const double after = peak_of(20000000 / LANES * 8, threads);
    share = std::max(share, static_cast<double>(n) * n * n / 3 / s / std::max(before, after));
    if (ended != End::None) {
      state.SkipWithError("the benchmarked elimination did not run to its end");
      break;
    }
    state.SetIterationTime(s);
    seconds += s;
  }
  const double updates = static_cast<double>(n) * n * n / 3;
  const double rate = updates * static_cast<double>(state.iterations()) / seconds;
  state.counters["updates_per_s"] = rate;
  state.counters["of_peak"] = share;
  freematrix();
  solver_threads = 0;
}

void Assembly(benchmark::State &state) {
  N = 16383;
  K = static_cast<int16_t>(state.range(0));
  solver_threads = static_cast<int>(state.range(1));
  allocmatrix();
  std::mt19937 g(2);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int k = 0; k < N; k++) {
    x[k] = u(g);
    y[k] = u(g);
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i <= K; i++) b[i] = 0;
    state.ResumeTiming();
    buildequations();
    if (ended != End::None) {
      state.SkipWithError("the benchmarked assembly did not run to its end");
      break;
    }
  }
  state.counters["power_steps/s"] = benchmark::Counter(
      static_cast<double>(N) * (3.0 * K + 2), benchmark::Counter::kIsIterationInvariantRate);
  freematrix();
  solver_threads = 0;
}

}  // namespace

BENCHMARK(Elimination)->ArgsProduct({{512, 1024, 2048, 4096}, {1}})->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(Elimination)->ArgsProduct({{4096}, {2}})->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(Assembly)->ArgsProduct({{10, 200, 1000, 4000, 16382}, {1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Assembly)->ArgsProduct({{16382}, {2}})->Unit(benchmark::kMillisecond)->UseRealTime();

// --large: the elimination at the dialogue's largest degree, K + 1 = 16,383,
// on 1, 2, 4 and 8 threads (as many as there are cores): 1 GiB of matrix
// and seconds an iteration, so not among the benchmarks run by default.
bool take_large(int *argc, char **argv) {
  bool large = false;
  int kept = 1;
  for (int i = 1; i < *argc; i++) {
    if (std::strcmp(argv[i], "--large") == 0)
      large = true;
    else
      argv[kept++] = argv[i];
  }
  *argc = kept;
  return large;
}

int main(int argc, char **argv) {
  if (take_large(&argc, argv))
    for (int threads : {1, 2, 4, 8})
      if (threads <= cores_available())
        benchmark::RegisterBenchmark("Elimination", Elimination)
            ->Args({16383, threads})
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
  const long iters = 100000000 / LANES * 8;
  std::printf("FMA width: %d lanes\n", LANES);
  std::printf("one core's peak: %.3g single-precision FMA element updates a second\n",
              peak_of(iters, 1));
  const int cores = cores_available();
  if (cores > 1)
    std::printf("all %d cores' peak, run at once: %.3g single-precision FMA element updates a second\n",
                cores, peak_of(iters, cores));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
