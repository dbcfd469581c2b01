/*
 * Hands krfmake_main and the command line to dos_run, returning its exit code.
 */
#include "converter.h"
#include "dos.h"

int main(int argc, char** argv) { return dos_run(krfmake::krfmake_main, argc, argv); }
