// Judging a whole run against its expected streams and status.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/runprog.h"

// Both streams and the status, exactly; under valgrind, only valgrind's own
// verdict (it writes on the streams itself and keeps no exception flags).
inline void expect_run(const Transcript &t, const std::string &out, const std::string &err,
                       int status, const std::string &name) {
  if (under_valgrind()) {
    EXPECT_NE(t.status, VALGRIND_ERROR) << name << "\n" << t.err;
    return;
  }
  EXPECT_EQ(t.out, out) << name;
  EXPECT_EQ(t.err, err) << name;
  EXPECT_EQ(t.status, status) << name;
}
