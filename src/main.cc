/*
 * Hands the command line to hn::runMain and exits with its result.
 */
#include "driver/run.h"

int main(int argc, char** argv) { return hn::runMain(argc, argv); }
