// The whole run of b5_norm on the frame.
#pragma once

namespace normalize {

[[noreturn]] void conversion_run();

}  // namespace normalize
