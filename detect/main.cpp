/*
 * Hands the command line to start_program before the detection runs.
 */
#include "common/frame.h"
#include "detect/detection_run.h"

int main(int argc, char** argv) {
  common::start_program(argc, argv);
  detect::detection_run();
}
