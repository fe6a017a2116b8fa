// write_real: fixed notation rounded half away from zero on the exact
// double, at most 11 significant digits, right-aligned; an item write like
// the others.
#include <cstdlib>
#include <sstream>
#include <string>

#include "programs/enc_detect/write_real.h"
#include "runtime/failure.h"
#include "tests/support/data_files.h"
#include "tests/support/fake_host_test.h"

namespace {

using namespace runtime;

class write_real_test : public fake_host_test {};

// A case line holds the value, the width, the decimals and then the expected text in quotes.
TEST_F(write_real_test, TextsOfTheDataFile) {
  std::vector<std::string> lines = test_support::data_lines("write_real.txt");
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::istringstream fields(line);
    std::string value_text;
    int width = 0;
    int decimals = 0;
    fields >> value_text >> width >> decimals;
    // The text is cut out between the first and the last quote, because reading it with >> would
    // lose the leading blanks of the right alignment.
    size_t open = line.find('"');
    size_t close = line.rfind('"');
    ASSERT_TRUE(fields && open != std::string::npos && close > open) << "malformed case";
    std::string expected = line.substr(open + 1, close - open - 1);
    // strtod gives the double nearest to the decimal text, and it is this double that gets
    // rounded.
    double value = std::strtod(value_text.c_str(), nullptr);

    fake.standard_output().clear();
    enc_detect::write_real(console_output, value, width, decimals);
    end_write(console_output);
    EXPECT_EQ(io_result, 0);
    EXPECT_EQ(fake.standard_output(), expected);
  }
}

TEST_F(write_real_test, IsAnItemWriteOfAStatement) {
  io_result = 0;
  text_file closed;
  // The file has a name but was never opened, so the write sets 105. That pending error must then
  // keep the console write from printing anything, although the console itself is ready.
  bind_name(closed, "r.txt");
  enc_detect::write_real(closed, 0.5, 8, 4);
  EXPECT_EQ(io_result, 105);
  enc_detect::write_real(console_output, 0.5, 8, 4);
  end_write(console_output);
  EXPECT_EQ(fake.standard_output(), "") << "written with a failure pending";
}

}  // namespace
