// The guard against outputs that would destroy the run's files, on the
// in-memory host, whose file identities a test sets as it needs.
#include "programs/b5_norm/output_guard.h"

#include <gtest/gtest.h>

#include "tests/support/fake_host_test.h"
#include "tests/support/fake_platform.h"

namespace {

using runtime::file_identity;
using test_support::fake_platform;
using test_support::installed_fake;
using test_support::node_kind;

// The input keeps volume 1 and id halves 7 and 42 in every row, and each row without a conflict
// changes exactly one of the three, so a comparison that left out a field would fail that field's
// row.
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
    // The host is installed anew for each row, so neither file carries over an identity from the
    // row before.
    installed_fake host;
    // The two names differ, so the conflict in the first row can come only from the equal
    // identities.
    host.fake.add_file("in.txt", "abc").identity = input;
    host.fake.add_file("out.txt").identity = c.output;
    EXPECT_EQ(b5_norm::output_is_protected("in.txt", "out.txt"), c.conflict);
  }
}

class output_guard_on_stdout : public fake_host_test {};

// Standard output of each kind, with the output naming what it goes to.
TEST_F(output_guard_on_stdout, WhatStandardOutputGoesToIsAConflict) {
  struct stdout_case {
    const char* what;
    node_kind standard_output;
    const char* output;
    bool conflict;
  };
  // The second row has the same kind of standard output as the first but another output name,
  // which shows that the kind alone decides nothing: the output must also lead to standard output.
  const stdout_case cases[] = {
      {"a file, named through a link", node_kind::regular, "/dev/stdout", true},
      {"a file, and another output", node_kind::regular, "out.txt", false},
      {"a pipe, named through a link", node_kind::stream, "/dev/stdout", true},
      {"a terminal would show the lines among the text", node_kind::character_device, "/dev/stdout",
       true},
      {"the null device loses nothing", node_kind::null_device, "/dev/stdout", false},
  };
  fake.add_file("in.txt", "abc");
  fake.add_link("/dev/stdout", fake_platform::stdout_name);
  for (const stdout_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The files and the link stay for all rows; only the kind changes, and it is set before
    // start().
    fake.standard_output_kind(c.standard_output);
    start();
    EXPECT_EQ(b5_norm::output_is_protected("in.txt", c.output), c.conflict);
  }
}

}  // namespace
