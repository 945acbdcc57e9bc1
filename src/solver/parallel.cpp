// Threads by POSIX calls: a failure to start one is a status to act on, not
// an exception.
#include "solver/parallel.h"

#include <pthread.h>
#include <sched.h>

#include "solver/sizes.h"

namespace {

struct job {
  void (*work)(int, void *);
  void *ctx;
  int index;
};

void *start(void *arg) {
  const job *j = static_cast<const job *>(arg);
  j->work(j->index, j->ctx);
  return nullptr;
}

}  // namespace

void parallel_for(int n, void (*work)(int, void *), void *ctx) {
  job jobs[MAXTHREADS];
  pthread_t ids[MAXTHREADS];
  bool started[MAXTHREADS] = {};
  const int threads = n - 1 < MAXTHREADS ? n - 1 : MAXTHREADS;
  pthread_attr_t attr;
  const bool sized = threads > 0 && pthread_attr_init(&attr) == 0;
  if (sized) pthread_attr_setstacksize(&attr, THREAD_STACK);
  for (int i = 0; i < threads; i++) {
    jobs[i] = {work, ctx, i};
    started[i] = pthread_create(&ids[i], sized ? &attr : nullptr, start, &jobs[i]) == 0;
  }
  if (sized) pthread_attr_destroy(&attr);
  for (int i = threads; i < n; i++) work(i, ctx);
  for (int i = 0; i < threads; i++) {
    if (started[i]) pthread_join(ids[i], nullptr);
    else work(i, ctx);
  }
}

int cores_available() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n < 1 ? 1 : (n > MAXTHREADS ? MAXTHREADS : n);
}
