#include "converter.h"
#include "dos.h"
#include "media.h"

int main(int argc, char** argv)
{
    krfmake::media_install();
    return dos_run(krfmake::krfmake_main, argc, argv);
}
