// The power sums' inner loop, eight points at a time: one point to a lane
// of a vector, so that the carries of eight multiplications run side by
// side instead of one after another. A table of builds of the same loop,
// one for each instruction set, is chosen once for the CPU; each gives the
// same integers, to the bit.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t LANES = 8;

// For each lane l and each e < count, adds c_l x_l^e into acc: acc holds,
// for each e, `digits` 64-bit accumulators of 32-bit digits per lane
// (acc[(e * digits + i) * LANES + l]); term holds c_l the same way
// (term[i * LANES + l], digits + 1 of them, the top one spare), the
// longest in len digits, and is used up. Every term c_l x_l^e must fit in
// `digits` digits; an accumulator takes 2^32 terms before it can overflow.
using ChainKernel = void (*)(std::uint64_t *acc, std::uint64_t *term, std::size_t len, std::size_t digits, long count,
                             const std::uint32_t *x);

struct LaneKernel {
  const char *name;
  ChainKernel chain;
};

// The builds this CPU can run, the widest first; returns how many.
int runnable_lane_kernels(const LaneKernel *const **kernels);

// The widest of them, chosen once.
const LaneKernel &lane_kernel();
