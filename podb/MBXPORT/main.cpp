/*
 * Passes the arguments to mbxport_main and returns its exit code.
 */
#include "mbxport.h"

int main(int argc, char** argv) { return mbx::mbxport_main(argc, argv); }
