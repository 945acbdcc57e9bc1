// Allocation failures in the exact arithmetic as one documented end.
#include "cli/memory.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include <flint/flint.h>
#include <gmp.h>
#include <unistd.h>

#include "polyfit/polyfit.h"

namespace {

// Whether the run asked for JSON: the one thing the end needs to know,
// set once before any fit, read from wherever memory runs out (GMP's and
// FLINT's functions take no context).
bool json_end = false;

void put(int fd, const char *s) {
  std::size_t n = std::strlen(s);
  while (n > 0) {
    const ssize_t k = write(fd, s, n);
    if (k <= 0) return;
    s += k;
    n -= static_cast<std::size_t>(k);
  }
}

void *alloc(std::size_t n) {
  void *p = std::malloc(n);
  if (p == nullptr && n > 0) memory_end();
  return p;
}

void *zeroed(std::size_t count, std::size_t n) {
  void *p = std::calloc(count, n);
  if (p == nullptr && count > 0 && n > 0) memory_end();
  return p;
}

void *resize(void *old, std::size_t n) {
  void *p = std::realloc(old, n);
  if (p == nullptr && n > 0) memory_end();
  return p;
}

void *gmp_resize(void *old, std::size_t, std::size_t n) { return resize(old, n); }
void gmp_release(void *p, std::size_t) { std::free(p); }

// std::bad_alloc (or the library's error for it) that meets a function
// which may not throw (a JSON tree's destructor, which allocates to take
// itself apart) ends the run here rather than in an abort; any other
// exception there is a fault.
std::terminate_handler before = nullptr;

[[noreturn]] void terminated() {
  if (const std::exception_ptr caught = std::current_exception()) {
    try {
      std::rethrow_exception(caught);
    } catch (const std::bad_alloc &) {
      memory_end();
    } catch (const polyfit::Error &e) {
      if (e.code() == polyfit::ErrorCode::OutOfMemory) memory_end();
    } catch (...) {
    }
  }
  if (before != nullptr) before();
  std::abort();
}

}  // namespace

void memory_end() {
  put(2, "polyfit: not enough memory for this fit\n");
  if (json_end) put(1, "{\"error\":{\"message\":\"not enough memory for this fit\",\"status\":255}}\n");
  _exit(255);
}

void install_memory_end(bool json) {
  json_end = json;
  mp_set_memory_functions(alloc, gmp_resize, gmp_release);
  __flint_set_memory_functions(alloc, zeroed, resize, std::free);
  before = std::set_terminate(terminated);
}
