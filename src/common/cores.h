// The cores this process may run on (its CPU affinity, at least 1): what
// every part that splits its work among threads splits it by.
#pragma once

#include <sched.h>

inline int process_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n < 1 ? 1 : n;
}

// The threads a piece of work may take: as many as asked, or with 0 every
// core the process may run on.
inline unsigned threads_or_cores(unsigned asked) {
  return asked != 0 ? asked : static_cast<unsigned>(process_cores());
}
