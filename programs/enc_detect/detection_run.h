// The whole run of enc_detect on the frame.
#pragma once

namespace enc_detect {

[[noreturn]] void detection_run();

}  // namespace enc_detect
