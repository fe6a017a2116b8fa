// Refusing an output name that would destroy the input, the table or the
// log of the run.
#pragma once

#include <string_view>

namespace b5_norm {

// True when `output_name` is the text "b5_stand.txt" (in any letter case
// where the host's names ignore case), or names the input file,
// "b5_stand.txt", "protokol.txt" of the current directory or the file or
// pipe that standard output goes to, by any spelling or link: the same file
// where the output exists; where it does not, the entry that would be made
// is that of "protokol.txt". Wants the frame started.
bool output_is_protected(std::string_view input_name, std::string_view output_name);

}  // namespace b5_norm
