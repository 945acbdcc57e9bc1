// The choice of kernel table for the CPU, made once, before main.
#include "solver/kernels.h"

#include <cpuid.h>

#include "solver/parallel.h"

namespace {

bool has_avx2_fma() {
  __builtin_cpu_init();  // may run before the library's own constructors
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// Whether the system saves and restores the mask registers and all 32 of
// the 512-bit registers across a switch of threads (XCR0's bits 1, 2, 5, 6
// and 7): a CPU may have the instructions and a system not keep their state.
bool system_keeps_zmm() {
  unsigned a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0) return false;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (lo & 0xe6) == 0xe6;
}

// The AVX-512 table takes the AVX2 table's normal-equation kernels.
bool has_avx512f() {
  return has_avx2_fma() && __builtin_cpu_supports("avx512f") && system_keeps_zmm();
}

bool anywhere() { return true; }

// Best first; the portable table runs everywhere and comes last.
struct Choice {
  const Kernels *table;
  bool (*runs_here)();
};
const Choice CHOICES[] = {
    {&avx512_kernels, has_avx512f},
    {&avx2_kernels, has_avx2_fma},
    {&portable_kernels, anywhere},
};
constexpr int CHOICE_COUNT = sizeof CHOICES / sizeof CHOICES[0];

struct Runnable {
  const Kernels *tables[CHOICE_COUNT];
  int count;
};

Runnable find_runnable() {
  Runnable r = {{}, 0};
  for (const Choice &c : CHOICES)
    if (c.runs_here()) r.tables[r.count++] = c.table;
  return r;
}

const Runnable &runnable() {
  static const Runnable r = find_runnable();
  return r;
}

}  // namespace

const Kernels *active_kernels = runnable().tables[0];
int solver_threads = 0;

int runnable_kernels(const Kernels *const **tables) {
  *tables = runnable().tables;
  return runnable().count;
}

int threads_for(double work) {
  if (solver_threads > 0) return solver_threads > MAXTHREADS ? MAXTHREADS : solver_threads;
  if (work < THREAD_WORK_MIN) return 1;
  return cores_available();
}
