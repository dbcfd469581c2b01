/*
 * Hands the command line to krfinfo_main and returns its exit code.
 */
#include "inspect.h"

int main(int argc, char** argv) { return krfinfo::krfinfo_main(argc, argv); }
