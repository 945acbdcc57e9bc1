// Threads by POSIX calls: a failure to start one is a status to act on, not
// an exception.
#include "solver/parallel.h"

#include "common/cores.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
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

// ---- the crew: threads kept for a run of calls

// A call's threads, started anew, cost more than a short stage's work; the
// crew's threads wait between calls instead, spinning a while (a stage
// follows the last within microseconds) and then asleep.
struct crew_state {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wake = PTHREAD_COND_INITIALIZER;  // a job, or the end
  pthread_cond_t idle = PTHREAD_COND_INITIALIZER;  // every thread done
  std::atomic<unsigned> generation{0};  // one more for every job
  std::atomic<int> busy{0};             // threads not yet done with it
  void (*work)(int, void *) = nullptr;
  void *ctx = nullptr;
  int n = 0;                            // the job's indices
  bool quit = false;
  int count = 0;                        // threads in the crew
  unsigned born = 0;                    // the generation when they started
  pthread_t ids[MAXTHREADS];
  stack stacks[MAXTHREADS];
  job jobs[MAXTHREADS];                 // each thread's own loop, crew_loop
};

crew_state crew;

// Spins of a waiting thread before it sleeps: about a tenth of a
// millisecond.
constexpr int CREW_SPINS = 2000;

void pause_a_little() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

unsigned next_generation(unsigned seen) {
  unsigned g = crew.generation.load(std::memory_order_acquire);
  for (int spins = 0; g == seen && spins < CREW_SPINS; spins++) {
    pause_a_little();
    g = crew.generation.load(std::memory_order_acquire);
  }
  if (g != seen) return g;
  pthread_mutex_lock(&crew.lock);
  while ((g = crew.generation.load(std::memory_order_acquire)) == seen)
    pthread_cond_wait(&crew.wake, &crew.lock);
  pthread_mutex_unlock(&crew.lock);
  return g;
}

void crew_loop(int me, void *) {
  unsigned seen = crew.born;
  for (;;) {
    seen = next_generation(seen);
    if (crew.quit) return;
    if (me < crew.n - 1) crew.work(me, crew.ctx);
    if (crew.busy.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      pthread_mutex_lock(&crew.lock);
      pthread_cond_signal(&crew.idle);
      pthread_mutex_unlock(&crew.lock);
    }
  }
}

// The job to every thread of the crew, indices n - 1 on and any the crew has
// no thread for on the caller's, and back when all are done.
void crew_run(int n, void (*work)(int, void *), void *ctx) {
  pthread_mutex_lock(&crew.lock);
  crew.work = work;
  crew.ctx = ctx;
  crew.n = n;
  crew.busy.store(crew.count, std::memory_order_relaxed);
  crew.generation.fetch_add(1, std::memory_order_release);
  pthread_cond_broadcast(&crew.wake);
  pthread_mutex_unlock(&crew.lock);
  work(n - 1, ctx);
  for (int i = crew.count; i < n - 1; i++) work(i, ctx);
  for (int spins = 0; crew.busy.load(std::memory_order_acquire) != 0 && spins < CREW_SPINS; spins++)
    pause_a_little();
  pthread_mutex_lock(&crew.lock);
  while (crew.busy.load(std::memory_order_acquire) != 0) pthread_cond_wait(&crew.idle, &crew.lock);
  pthread_mutex_unlock(&crew.lock);
}

}  // namespace

int crew_begin(int count) {
  if (count > MAXTHREADS) count = MAXTHREADS;
  crew.quit = false;
  crew.count = 0;
  crew.born = crew.generation.load(std::memory_order_relaxed);
  for (; crew.count < count; crew.count++) {
    crew.jobs[crew.count] = {crew_loop, nullptr, crew.count};
    if (!start_thread(&crew.ids[crew.count], &crew.jobs[crew.count], &crew.stacks[crew.count]))
      break;
  }
  return crew.count;
}

void crew_end() {
  pthread_mutex_lock(&crew.lock);
  crew.quit = true;
  crew.generation.fetch_add(1, std::memory_order_release);
  pthread_cond_broadcast(&crew.wake);
  pthread_mutex_unlock(&crew.lock);
  for (int i = 0; i < crew.count; i++) {
    pthread_join(crew.ids[i], nullptr);
    munmap(crew.stacks[i].base, crew.stacks[i].size);
  }
  crew.count = 0;
  crew.quit = false;
}

void parallel_for(int n, void (*work)(int, void *), void *ctx) {
  if (crew.count > 0 && n > 1) {
    crew_run(n, work, ctx);
    return;
  }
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
  const int n = process_cores();
  return n > MAXTHREADS ? MAXTHREADS : n;
}
