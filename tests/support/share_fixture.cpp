/*
 * Resets the board, then detects sharing; a failed assertion leaves only this function.
 */
#include "tests/support/share_fixture.h"

#include <gtest/gtest.h>

#include "boardlib/share.h"
#include "tests/support/scratch.h"

void start_shared() {
  reset_board_for_test();
  detect_share();
  ASSERT_EQ(board.share_installed, 1);
}
