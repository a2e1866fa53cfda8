/*
 * Hands the command line to porepack_main and returns its exit code.
 */
#include "run.h"

int main(int argc, char** argv) { return porepack::porepack_main(argc, argv); }
