// Every message a run can end with is followed, on standard error, by its
// detail in the one form of standard error: one line, begun with the running
// program's name, the host's reason in lower case, no empty line where the
// two streams go apart.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "boardlib/fatal.h"
#include "boardlib/standard_error.h"
#include "platform/platform.h"
#include "rules/messages.h"
#include "tests/support/forked_child.h"

TEST(ProgramMessages, EachIsFollowedByOneLineOfStandardErrorInItsOneForm) {
  const std::string detail = "/srv/bbs/MWORK/USERS.DAT: " + host_reason(EIO);
  ASSERT_EQ(detail, "/srv/bbs/MWORK/USERS.DAT: input/output error");
  for (const char* program : {"brelmoxa", "boardcheck"}) {
    for (const std::string& message : program_messages()) {
      SCOPED_TRACE(std::string(program) + ": " + message);
      ProgramResult r = run_in_forked_child([&] {
        set_program_name(program);
        clear_fatal_detail();
        report_fatal_with_detail(message.c_str(), detail);
        return 0;
      });
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.output, message);
      EXPECT_EQ(r.errors, std::string(program) + ": " + detail + "\n");
    }
  }
}
