/*
 * Runs krfmake_main through dos_run, after media_install_module; dos_run's result becomes the exit
 * code.
 */
#include "converter.h"
#include "dos.h"
#include "media_module.h"

int main(int argc, char** argv)
{
    krfmake::media_install_module();
    return dos_run(krfmake::krfmake_main, argc, argv);
}
