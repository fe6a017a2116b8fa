/*
 * Starts the frame with the arguments, then leaves the rest, including the program's exit, to
 * conversion_run.
 */
#include "common/frame.h"
#include "normalize/conversion_run.h"

int main(int argc, char** argv) {
  common::start_program(argc, argv);
  normalize::conversion_run();
}
