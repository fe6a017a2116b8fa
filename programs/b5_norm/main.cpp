/*
 * Starts the frame first, then hands control to the conversion.
 */
#include "programs/b5_norm/conversion_run.h"
#include "runtime/frame.h"

int main(int argc, char** argv) {
  runtime::start_program(argc, argv);
  normalize::conversion_run();
}
