/*
 * Runs a program's entry function within this process, behind the frame's own start, and reads
 * back files it may have left on the fake host.
 */
#include "tests/support/whole_run.h"

#include "runtime/frame.h"

namespace test_support {

int run_whole_program(void (*program)(), const std::vector<std::string>& arguments) {
  std::vector<std::string> words{"prog"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  // The pointers lead into words, which must not change from here on; the count leaves out this
  // closing null.
  argv.push_back(nullptr);
  return run_to_end([&] {
    runtime::start_program(static_cast<int>(words.size()), argv.data());
    program();
  });
}

std::string file_or(fake_platform& fake, const std::string& name, const std::string& missing) {
  return fake.exists(name) ? fake.file(name).data : missing;
}

}  // namespace test_support
