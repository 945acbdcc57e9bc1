/* A test-only allocation-failure library, preloaded into the program under
 * test. It makes one chosen allocation return null, from outside the
 * program's logic:
 *   FAILALLOC_NTH=n         the n-th allocation (malloc, calloc or realloc)
 *                           fails, counting from the start of main (what
 *                           the runtime and the libraries' constructors
 *                           allocate before it is not the program's);
 *   FAILALLOC_SIZE=s        with FAILALLOC_NTH: count only requests of
 *                           exactly s bytes;
 *   FAILALLOC_MARK=path     create this file when the failure is handed out,
 *                           so a sweep knows when a run no longer meets it.
 * Every allocation after the failed one succeeds again. Or, like a memory
 * limit that leaves room only for small blocks:
 *   FAILALLOC_ABOVE=s       every request of more than s bytes fails.
 * And with either:
 *   FAILALLOC_SPARE_LOADER=1  the dynamic loader's own requests (a module's
 *                           descriptors, a thread's block of a module's
 *                           thread-local data) are neither counted nor
 *                           failed: the loader ends a run it cannot serve
 *                           itself, where no program can tell it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <string.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);

static int ready;
static int in_main;
static long nth = -1;
static long size = -1;
static long above = -1;
static long seen;
static const char *mark;
static int spare_loader;
/* the loader's loaded segments */
static struct { unsigned long lo, hi; } loader[8];
static int loader_parts;

static int find_loader(struct dl_phdr_info *info, size_t size, void *data) {
  (void)size;
  (void)data;
  if (info->dlpi_name == NULL || strstr(info->dlpi_name, "ld-linux") == NULL) return 0;
  for (int i = 0; i < info->dlpi_phnum && loader_parts < 8; i++) {
    if (info->dlpi_phdr[i].p_type != PT_LOAD) continue;
    loader[loader_parts].lo = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
    loader[loader_parts].hi = loader[loader_parts].lo + info->dlpi_phdr[i].p_memsz;
    loader_parts++;
  }
  return 1;
}

static int from_loader(const void *caller) {
  const unsigned long at = (unsigned long)caller;
  for (int i = 0; i < loader_parts; i++)
    if (at >= loader[i].lo && at < loader[i].hi) return 1;
  return 0;
}

static long number(const char *name) {
  const char *s = getenv(name); /* getenv does not allocate */
  if (s == NULL || *s == '\0') return -1;
  long v = 0;
  for (; *s >= '0' && *s <= '9'; s++) v = v * 10 + (*s - '0');
  return v;
}

static int fails(size_t n, const void *caller) {
  if (!ready) {
    nth = number("FAILALLOC_NTH");
    size = number("FAILALLOC_SIZE");
    mark = getenv("FAILALLOC_MARK");
    above = number("FAILALLOC_ABOVE");
    spare_loader = number("FAILALLOC_SPARE_LOADER") == 1;
    ready = 1;
  }
  if (!in_main) return 0;
  if (spare_loader && from_loader(caller)) return 0;
  if (above >= 0 && n > (size_t)above) {
    errno = ENOMEM;
    return 1;
  }
  if (nth < 0) return 0;
  if (size >= 0 && (size_t)size != n) return 0;
  if (++seen != nth) return 0;
  if (mark != NULL) {
    int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) close(fd);
  }
  errno = ENOMEM;
  return 1;
}

void *malloc(size_t n) { return fails(n, __builtin_return_address(0)) ? NULL : __libc_malloc(n); }

void *calloc(size_t count, size_t n) {
  return fails(count * n, __builtin_return_address(0)) ? NULL : __libc_calloc(count, n);
}

void *realloc(void *p, size_t n) {
  return fails(n, __builtin_return_address(0)) ? NULL : __libc_realloc(p, n);
}

/* main is reached through the C library's start routine: wrapped here, it
 * says when the program's own allocations begin. */
typedef int (*main_fn)(int, char **, char **);
static main_fn real_main;

static int counted_main(int argc, char **argv, char **envp) {
  dl_iterate_phdr(find_loader, NULL);
  in_main = 1;
  return real_main(argc, argv, envp);
}

typedef int (*start_fn)(main_fn, int, char **, void (*)(void), void (*)(void),
                        void (*)(void), void *);

int __libc_start_main(main_fn main, int argc, char **argv, void (*init)(void),
                      void (*fini)(void), void (*rtld_fini)(void), void *stack_end) {
  start_fn next = (start_fn)dlsym(RTLD_NEXT, "__libc_start_main");
  real_main = main;
  return next(counted_main, argc, argv, init, fini, rtld_fini, stack_end);
}
