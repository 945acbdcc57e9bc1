// The power sums' inner loop, eight points at a time: one point to a lane
// of a vector, so that the carries of eight multiplications run side by
// side instead of one after another. A table of builds of the same loop,
// one for each instruction set, is chosen once for the CPU; each gives the
// same integers, to the bit.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t LANES = 8;

// For each lane l and each e from `from` to `to` (below count), adds c_l
// x_l^e into acc, and leaves c_l x_l^to in term (where to < count): e's
// accumulators start at acc + offsets[e] * LANES, 64-bit accumulators of
// 32-bit digits per lane (acc[(offsets[e] + i) * LANES + l]); term holds
// c_l x_l^from the same way (term[i * LANES + l], with a spare digit on
// top), the longest in *length digits, which is kept up to date. Every
// term c_l x_l^e must fit in e's accumulators; an accumulator takes 2^32
// terms before it can overflow.
using ChainKernel = void (*)(std::uint64_t *acc, const std::size_t *offsets, std::uint64_t *term, std::size_t *length,
                             long from, long to, long count, const std::uint32_t *x);

struct LaneKernel {
  const char *name;
  ChainKernel chain;
};

// The builds this CPU can run, the widest first; returns how many.
int runnable_lane_kernels(const LaneKernel *const **kernels);

// The widest of them, chosen once.
const LaneKernel &lane_kernel();
