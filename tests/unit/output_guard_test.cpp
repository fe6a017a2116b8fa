// The guard against outputs that would destroy the run's files, on the
// in-memory host, whose file identities a test sets as it needs.
#include "normalize/output_guard.h"

#include <gtest/gtest.h>

#include "tests/support/fake_platform.h"

namespace {

using common::file_identity;
using test_support::installed_fake;

TEST(output_guard, ComparesTheWholeIdentity) {
  const file_identity input = {true, 1, 7, 42};
  struct identity_case {
    const char* what;
    file_identity output;
    bool conflict;
  };
  const identity_case cases[] = {
      {"the same volume and id", input, true},
      {"ids that differ only in the high half", {true, 1, 8, 42}, false},
      {"ids that differ only in the low half", {true, 1, 7, 43}, false},
      {"another volume", {true, 2, 7, 42}, false},
  };
  for (const identity_case& c : cases) {
    SCOPED_TRACE(c.what);
    installed_fake host;
    host.fake.add_file("in.txt", "abc").identity = input;
    host.fake.add_file("out.txt").identity = c.output;
    EXPECT_EQ(normalize::output_is_protected("in.txt", "out.txt"), c.conflict);
  }
}

}  // namespace
