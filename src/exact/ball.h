// Arb's balls and floats released with their scope: every path out of a
// function frees them, a thrown progress or interrupt included. get() is
// for Arb's macros (arb_midref, ARF_EXPREF), which want the pointer itself.
#pragma once

#include <arb.h>

#include <utility>

class Arb {
 public:
  Arb() { arb_init(b_); }
  ~Arb() { arb_clear(b_); }
  Arb(const Arb &) = delete;
  Arb &operator=(const Arb &) = delete;
  operator arb_ptr() { return b_; }
  arb_ptr get() { return b_; }

 private:
  arb_t b_;
};

class Arf {
 public:
  Arf() { arf_init(f_); }
  ~Arf() { arf_clear(f_); }
  Arf(const Arf &) = delete;
  Arf &operator=(const Arf &) = delete;
  operator arf_ptr() { return f_; }
  arf_ptr get() { return f_; }

 private:
  arf_t f_;
};

// n balls, for the vectors of Arb's _arb_vec functions.
class ArbVec {
 public:
  explicit ArbVec(long n) : n_(n), v_(_arb_vec_init(n)) {}
  ~ArbVec() { _arb_vec_clear(v_, n_); }
  ArbVec(const ArbVec &) = delete;
  ArbVec &operator=(const ArbVec &) = delete;
  arb_ptr operator[](long i) { return v_ + i; }
  arb_srcptr operator[](long i) const { return v_ + i; }
  arb_ptr get() { return v_; }
  long size() const { return n_; }
  void swap(ArbVec &other) noexcept {
    std::swap(n_, other.n_);
    std::swap(v_, other.v_);
  }

 private:
  long n_;
  arb_ptr v_;
};
