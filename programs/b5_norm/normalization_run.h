// The whole run of b5_norm on the frame.
#pragma once

namespace b5_norm {

[[noreturn]] void normalization_run();

}  // namespace b5_norm
