// A whole run of a program in this process, on the in-memory host: the
// frame's start, the program's own run, and one of its ends.
#pragma once

#include <string>
#include <vector>

#include "tests/support/fake_platform.h"

namespace test_support {

// Runs `program` (enc_detect::detection_run or b5_norm::normalization_run) with
// these arguments after the program name on the platform installed now;
// gives the exit status.
int run_whole_program(void (*program)(), const std::vector<std::string>& arguments);

// The file's bytes, or `missing` when the fake holds no such file.
std::string file_or(fake_platform& fake, const std::string& name, const std::string& missing);

}  // namespace test_support
