// krfmake as a program of the web build, run under node at build time
// (NODERAWFS: the host's files): it converts the demo animation, which
// krfdemo of the same build writes, into the page's demo.krf.
#include <sys/stat.h>

#include "converter.h"
#include "dos.h"

int main(int argc, char** argv)
{
    // The module's C library starts with a umask of 0777: the KRF file is
    // made readable as a login shell's 022 makes it.
    umask(022);
    return dos_run(krfmake::krfmake_main, argc, argv);
}
