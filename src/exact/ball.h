// Arb's balls and floats released with their scope: every path out of a
// function frees them, a thrown progress or interrupt included. get() is
// for Arb's macros (arb_midref, ARF_EXPREF), which want the pointer itself.
#pragma once

#include <arb.h>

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
