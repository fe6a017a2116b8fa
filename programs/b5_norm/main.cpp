/*
 * Starts the frame with the command line, then hands control to the run, which never returns.
 */
#include "programs/b5_norm/normalization_run.h"
#include "runtime/frame.h"

int main(int argc, char** argv) {
  runtime::start_program(argc, argv);
  b5_norm::normalization_run();
}
