/*
 * Hands the command line to runMain and returns its exit status.
 */
#include "app/run.h"

int main(int argc, char** argv) { return zemo::runMain(argc, argv); }
