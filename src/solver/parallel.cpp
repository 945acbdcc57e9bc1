// Threads by POSIX calls: a failure to start one is a status to act on, not
// an exception.
#include "solver/parallel.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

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

// Each thread's stack is mapped here and unmapped once it has been joined.
// The system's threads keep the stacks of ended threads for later ones, and
// under a memory limit those would hold the room that the elimination's
// working storage needs; mapped and unmapped by the work that uses them, a
// thread goes without before the storage does (its share then runs on the
// caller's thread).
struct stack {
  void *base;
  std::size_t size;
};

stack map_stack() {
  const std::size_t guard = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t size = THREAD_STACK + guard;
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return {nullptr, 0};
  mprotect(p, guard, PROT_NONE);  // the stack grows down onto this page
  return {p, size};
}

bool start_thread(pthread_t *id, job *j, stack *s) {
  *s = map_stack();
  if (s->base == nullptr) return false;
  const std::size_t guard = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  pthread_attr_t attr;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    started = pthread_attr_setstack(&attr, static_cast<char *>(s->base) + guard,
                                    s->size - guard) == 0 &&
              pthread_create(id, &attr, start, j) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    munmap(s->base, s->size);
    s->base = nullptr;
  }
  return started;
}

}  // namespace

void parallel_for(int n, void (*work)(int, void *), void *ctx) {
  job jobs[MAXTHREADS];
  pthread_t ids[MAXTHREADS];
  stack stacks[MAXTHREADS];
  bool started[MAXTHREADS] = {};
  const int threads = n - 1 < MAXTHREADS ? n - 1 : MAXTHREADS;
  for (int i = 0; i < threads; i++) {
    jobs[i] = {work, ctx, i};
    started[i] = start_thread(&ids[i], &jobs[i], &stacks[i]);
  }
  for (int i = threads; i < n; i++) work(i, ctx);
  for (int i = 0; i < threads; i++) {
    if (started[i]) {
      pthread_join(ids[i], nullptr);
      munmap(stacks[i].base, stacks[i].size);
    } else {
      work(i, ctx);
    }
  }
}

bool threads_available(int count) {
  stack stacks[MAXTHREADS];
  int mapped = 0;
  for (; mapped < count && mapped < MAXTHREADS; mapped++) {
    stacks[mapped] = map_stack();
    if (stacks[mapped].base == nullptr) break;
  }
  const bool all = mapped >= count || mapped == MAXTHREADS;
  for (int i = 0; i < mapped; i++)
    if (stacks[i].base != nullptr) munmap(stacks[i].base, stacks[i].size);
  return all;
}

int cores_available() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n < 1 ? 1 : (n > MAXTHREADS ? MAXTHREADS : n);
}
