// Threads that take steps together: no part passes a step before every
// part has come to it, and a part that fails ends the others' waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/crew.h"

// Each part writes its mark for a step, then after the step reads every
// other part's: a step that let one through early shows a mark behind.
TEST(Team, NoPartPassesAStepBeforeAllHaveComeToIt) {
  for (unsigned count : {1u, 2u, 5u, 8u}) {
    constexpr int STEPS = 300;
    std::vector<std::atomic<int>> marks(count);
    std::atomic<int> behind{0};
    unsigned size = 0;
    run_team(count, [&](unsigned w, Team &team) {
      if (w == 0) size = team.size();
      for (int s = 1; s <= STEPS; s++) {
        marks[w].store(s);
        ASSERT_TRUE(team.step());
        for (unsigned other = 0; other < team.size(); other++)
          if (marks[other].load() < s) behind++;
        // and none may write the next step's mark before this one's are read
        ASSERT_TRUE(team.step());
      }
    });
    EXPECT_EQ(size, count);
    EXPECT_EQ(behind.load(), 0) << count << " parts";
  }
}

// A part that throws partway: the others, waiting at a step, are let go
// (a team that waited on would never end), and what it threw is thrown.
TEST(Team, APartThatFailsEndsTheOthersAndIsThrown) {
  for (unsigned failing : {0u, 3u}) {
    std::atomic<int> let_go{0};
    try {
      run_team(4, [&](unsigned w, Team &team) {
        for (int s = 0;; s++) {
          if (w == failing && s == 50) throw std::runtime_error("part " + std::to_string(w));
          if (!team.step()) {
            let_go++;
            return;
          }
        }
      });
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(std::string(e.what()), "part " + std::to_string(failing));
    }
    EXPECT_EQ(let_go.load(), 3) << "part " << failing << " failing";
  }
}
