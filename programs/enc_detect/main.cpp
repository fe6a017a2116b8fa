#include "programs/enc_detect/detection_run.h"
#include "runtime/frame.h"

int main(int argc, char** argv) {
  runtime::start_program(argc, argv);
  enc_detect::detection_run();
}
