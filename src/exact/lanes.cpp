/*
 * Adds successive powers of eight numbers into accumulators, a digit of every lane at a time,
 * through three interchangeable loops for different instruction sets. Each loop walks the
 * exponents, adds the current term to its accumulators, and in the same pass multiplies the term
 * in place to make the next one. The term and its length carry over from call to call, so a range
 * of exponents can be split and resumed in order. The selection at the end asks the CPU once which
 * loops it can run and lists them for callers.
 */
#include "exact/lanes.h"

#include <immintrin.h>

namespace {

// The loop, for any CPU: what each build below does with vectors, lane by
// lane. A lane's multiplication by x is 32 by 32 bits into 64, and the
// lanes' carries are independent of each other.
void chain_portable(std::uint64_t *acc, const std::size_t *offsets, std::uint64_t *term, std::size_t *length,
                    long from, long to, long count, const std::uint32_t *x) {
  std::size_t len = *length;
  // A length of 0 means the term is zero in every lane, so the remaining exponents would add
  // nothing.
  for (long e = from; e < to && len > 0; e++) {
    std::uint64_t *a = acc + offsets[e] * LANES;
    // The last power needs no successor, so it is added without multiplying and term keeps its
    // value.
    if (e + 1 == count) {
      for (std::size_t i = 0; i < len * LANES; i++) a[i] += term[i];
      break;
    }
    // each digit added and multiplied in one pass, read once
    std::uint64_t carry[LANES] = {};
    for (std::size_t i = 0; i < len; i++) {
      std::uint64_t *t = term + i * LANES;
      for (std::size_t l = 0; l < LANES; l++) {
        a[i * LANES + l] += t[l];
        // This cannot overflow: digit, x and carry are each below 2^32, so p is at most (2^32 -
        // 1)^2 + (2^32 - 1) = 2^64 - 2^32. For a digit of 0xffffffff and an x of 3 with no carry,
        // p is 0x2fffffffd: 0xfffffffd stays and 2 is carried.
        const std::uint64_t p = static_cast<std::uint64_t>(static_cast<std::uint32_t>(t[l])) * x[l] + carry[l];
        t[l] = p & 0xffffffffu;
        carry[l] = p >> 32;
      }
    }
    std::uint64_t any = 0;
    for (std::size_t l = 0; l < LANES; l++) {
      // Written even when every carry is 0, so term must have room for one digit past len.
      term[len * LANES + l] = carry[l];
      any |= carry[l];
    }
    if (any != 0) len++;
    // Only an x of 0 makes a term shorter: the longest is kept while any
    // lane's is as long.
    while (len > 0) {
      // With three digits in a lane whose x is 0 and one-digit products in the others, len falls
      // from 3 to 1 here.
      std::uint64_t top = 0;
      for (std::size_t l = 0; l < LANES; l++) top |= term[(len - 1) * LANES + l];
      if (top != 0) break;
      len--;
    }
  }
  *length = len;
}

// The same, four lanes to a 256-bit vector, two vectors: _mm256_mul_epu32
// multiplies the low 32 bits of each 64-bit lane into 64.
__attribute__((target("avx2"))) void chain_avx2(std::uint64_t *acc, const std::size_t *offsets, std::uint64_t *term,
                                                std::size_t *length, long from, long to, long count,
                                                const std::uint32_t *x) {
  std::size_t len = *length;
  // Widening puts each x in the low half of a 64-bit lane, where the multiplication reads it.
  const __m256i x0 = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i *>(x)));
  const __m256i x1 = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i *>(x + 4)));
  const __m256i low = _mm256_set1_epi64x(0xffffffff);
  const auto at = [](std::uint64_t *p) { return reinterpret_cast<__m256i *>(p); };
  for (long e = from; e < to && len > 0; e++) {
    std::uint64_t *a = acc + offsets[e] * LANES;
    if (e + 1 == count) {
      // Steps of 4 make two vectors to a digit, since LANES is 8.
      for (std::size_t i = 0; i < len * LANES; i += 4)
        _mm256_storeu_si256(at(a + i),
                            _mm256_add_epi64(_mm256_loadu_si256(at(a + i)), _mm256_loadu_si256(at(term + i))));
      break;
    }
    __m256i c0 = _mm256_setzero_si256(), c1 = _mm256_setzero_si256();
    for (std::size_t i = 0; i < len; i++) {
      std::uint64_t *t = term + i * LANES, *s = a + i * LANES;
      // Loaded before the stores below overwrite term: the sum needs the old digit, and so does
      // the product.
      const __m256i d0 = _mm256_loadu_si256(at(t)), d1 = _mm256_loadu_si256(at(t + 4));
      _mm256_storeu_si256(at(s), _mm256_add_epi64(_mm256_loadu_si256(at(s)), d0));
      _mm256_storeu_si256(at(s + 4), _mm256_add_epi64(_mm256_loadu_si256(at(s + 4)), d1));
      const __m256i p0 = _mm256_add_epi64(_mm256_mul_epu32(d0, x0), c0);
      const __m256i p1 = _mm256_add_epi64(_mm256_mul_epu32(d1, x1), c1);
      _mm256_storeu_si256(at(t), _mm256_and_si256(p0, low));
      _mm256_storeu_si256(at(t + 4), _mm256_and_si256(p1, low));
      c0 = _mm256_srli_epi64(p0, 32);
      c1 = _mm256_srli_epi64(p1, 32);
    }
    _mm256_storeu_si256(at(term + len * LANES), c0);
    _mm256_storeu_si256(at(term + len * LANES + 4), c1);
    const __m256i any = _mm256_or_si256(c0, c1);
    // testz gives 1 when all bits are zero, so the length grows if a carry is left in at least one
    // lane.
    if (!_mm256_testz_si256(any, any)) len++;
    while (len > 0) {
      const __m256i top = _mm256_or_si256(_mm256_loadu_si256(at(term + (len - 1) * LANES)),
                                          _mm256_loadu_si256(at(term + (len - 1) * LANES + 4)));
      if (!_mm256_testz_si256(top, top)) break;
      len--;
    }
  }
  *length = len;
}

// Eight lanes to a 512-bit vector.
__attribute__((target("avx512f"))) void chain_avx512(std::uint64_t *acc, const std::size_t *offsets,
                                                     std::uint64_t *term, std::size_t *length, long from, long to,
                                                     long count, const std::uint32_t *x) {
  std::size_t len = *length;
  // The zero-masked forms: the plain ones start from an undefined vector,
  // which GCC 12 warns of.
  constexpr __mmask8 ALL = 0xff;
  const __m512i xs = _mm512_maskz_cvtepu32_epi64(ALL, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x)));
  const __m512i low = _mm512_set1_epi64(0xffffffff);
  for (long e = from; e < to && len > 0; e++) {
    std::uint64_t *a = acc + offsets[e] * LANES;
    if (e + 1 == count) {
      // One vector holds a digit of all eight lanes, so the step is a whole digit.
      for (std::size_t i = 0; i < len * LANES; i += LANES)
        _mm512_storeu_si512(a + i, _mm512_add_epi64(_mm512_loadu_si512(a + i), _mm512_loadu_si512(term + i)));
      break;
    }
    __m512i carry = _mm512_setzero_si512();
    for (std::size_t i = 0; i < len; i++) {
      std::uint64_t *t = term + i * LANES;
      const __m512i digit = _mm512_loadu_si512(t);
      _mm512_storeu_si512(a + i * LANES, _mm512_add_epi64(_mm512_loadu_si512(a + i * LANES), digit));
      const __m512i p = _mm512_add_epi64(_mm512_maskz_mul_epu32(ALL, digit, xs), carry);
      _mm512_storeu_si512(t, _mm512_and_si512(p, low));
      carry = _mm512_maskz_srli_epi64(ALL, p, 32);
    }
    _mm512_storeu_si512(term + len * LANES, carry);
    // The mask has a bit set for each lane whose carry is not zero.
    if (_mm512_test_epi64_mask(carry, carry) != 0) len++;
    while (len > 0 && _mm512_test_epi64_mask(_mm512_loadu_si512(term + (len - 1) * LANES),
                                             _mm512_loadu_si512(term + (len - 1) * LANES)) == 0)
      len--;
  }
  *length = len;
}

const LaneKernel AVX512 = {"avx512", chain_avx512};
const LaneKernel AVX2 = {"avx2", chain_avx2};
const LaneKernel PORTABLE = {"portable", chain_portable};

}  // namespace

int runnable_lane_kernels(const LaneKernel *const **kernels) {
  static const LaneKernel *runnable[3];
  // A static's initializer runs once, even with several threads calling, and fills runnable before
  // count can be read.
  static const int count = [] {
    int n = 0;
    // The target attribute lets a function use these instructions whatever the CPU, so its kernel
    // may be listed only after this check.
    if (__builtin_cpu_supports("avx512f")) runnable[n++] = &AVX512;
    if (__builtin_cpu_supports("avx2")) runnable[n++] = &AVX2;
    // Added without a test, so the list is never empty and the count is at least 1.
    runnable[n++] = &PORTABLE;
    return n;
  }();
  *kernels = runnable;
  return count;
}

const LaneKernel &lane_kernel() {
  const LaneKernel *const *kernels = nullptr;
  runnable_lane_kernels(&kernels);
  // The first entry always exists, so the count can be ignored; the kernel is a constant at
  // namespace scope, so the reference stays valid.
  return *kernels[0];
}
