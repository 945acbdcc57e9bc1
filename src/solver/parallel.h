// Work shared among threads, for the stages whose elements are independent.
#pragma once

// Runs work(i, ctx) for i = 0 .. n-1, each on a thread of its own but the
// last, which runs on the calling thread, and returns when all are done. A
// thread that cannot be started runs its share on the calling thread too, so
// the results never depend on how many threads there were.
void parallel_for(int n, void (*work)(int, void *), void *ctx);

// Whether `count` more threads could be started now: their stacks can be
// had (they are given back at once).
bool threads_available(int count);

// The cores this process may run on.
int cores_available();
