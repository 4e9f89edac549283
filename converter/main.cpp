/*
 * Hands the arguments to run_converter, whose result becomes the exit status.
 */
#include "converter/command_line.h"

int main(int argc, char** argv) { return run_converter(argc, argv); }
