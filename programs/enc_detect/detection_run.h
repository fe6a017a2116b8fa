// The whole run of enc_detect on the frame.
#pragma once

namespace detect {

[[noreturn]] void detection_run();

}  // namespace detect
