// The command-line fit as a module the program loads: one entry, by a name
// dlsym can find.
#include "cli/cli.h"

#include <malloc.h>

#include <memory>
#include <new>

extern "C" __attribute__((visibility("default"))) int polyfit_cli_main(int argc, char **argv) {
  // Memory freed is kept for the run's next use, and the heap grown in
  // large steps: a fit at a high degree makes and frees tens of megabytes
  // of figures, which the allocator otherwise gave back to the system and
  // took again a page at a time (a third of its page faults), growing each
  // thread's heap by a call that holds up the others' faults.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  // And blocks up to 32 MiB (the most glibc allows) taken from the heap,
  // not mapped each on its own: the threshold glibc would raise as such
  // blocks are freed stays fixed once the two above are set, at 128 KiB,
  // and each thread's buffers past it were mapped and unmapped, every
  // unmapping stopping each core the process runs on to flush its TLB;
  // at 10^6 points that was an eighth to a sixth of the run.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // The one run of the process: what it made is left to the process's
  // end, held from here, never destroyed (a static object's destructor
  // would free it all at exit after all), and seen held by a leak checker.
  // Where even that is not to be had, the run frees what it made itself.
  static auto *const kept = new (std::nothrow) std::shared_ptr<const void>;
  return cli_main(argc, argv, kept);
}
