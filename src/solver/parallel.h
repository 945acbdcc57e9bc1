// Work shared among threads, for the stages whose elements are independent.
#pragma once

// Runs work(i, ctx) for i = 0 .. n-1, each on a thread of its own but the
// last, which runs on the calling thread, and returns when all are done. A
// thread that cannot be started runs its share on the calling thread too, so
// the results never depend on how many threads there were.
void parallel_for(int n, void (*work)(int, void *), void *ctx);

// A crew of up to `count` threads kept from here to crew_end, which
// parallel_for wakes for each call rather than start threads of its own:
// for a run of short stages. Returns how many could be started; indices
// the crew has no thread for run on the caller's, as above. Their stacks
// are held until crew_end.
int crew_begin(int count);
void crew_end();

// Whether `count` more threads could be started now: their stacks can be
// had (they are given back at once).
bool threads_available(int count);

// The cores this process may run on.
int cores_available();
