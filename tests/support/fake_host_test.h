// A fixture that runs the program frame on the in-memory host.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/frame.h"
#include "tests/support/fake_platform.h"

// The three ends of a run.
struct program_end {
  const char* what;
  std::function<void()> end;
  int status;
  bool reports;  // writes the failure report, at place 0001:0002
};
inline const program_end program_ends[] = {
    {"normal end", [] { runtime::exit_program(0); }, 0, false},
    {"failure stop",
     [] {
       runtime::fail_program(7, {0x0001, 0x0002});
     },
     7, true},
    {"interrupt", [] { runtime::end_on_interrupt(); }, 255, false},
};

// A statement as the programs make it: its operations, then the check.
// Gives the exit status, -1 when the run goes on. The operations never end
// the run themselves: what stops them is left in io_result for the check.
inline int run_statement(const std::function<void()>& operations) {
  EXPECT_EQ(test_support::run_to_end(operations), -1) << "an operation ended the run";
  return test_support::run_to_end([] { runtime::verify_io({0x0001, 0x0001}); });
}

class fake_host_test : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // Starts the frame again, with these arguments after the program name;
  // set the fake up first (for example the kind of standard output).
  void start(std::vector<std::string> arguments = {}) {
    words_ = {"prog"};
    words_.insert(words_.end(), arguments.begin(), arguments.end());
    argv_.clear();
    for (std::string& word : words_)
      argv_.push_back(word.data());
    argv_.push_back(nullptr);
    runtime::start_program(static_cast<int>(words_.size()), argv_.data());
  }

  // Starts the frame with standard output redirected to a regular file.
  void start_redirected() {
    fake.standard_output_kind(test_support::node_kind::regular);
    start();
  }

  test_support::installed_fake host_;
  test_support::fake_platform& fake = host_.fake;

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};
