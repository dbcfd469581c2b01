/*
 * Installs the media module, then runs krfexport_main through dos_run between vpc_start and
 * vpc_stop.
 */
#include "dos.h"
#include "exporter.h"
#include "media_module.h"
#include "vpc.h"

int main(int argc, char** argv)
{
    krfmake::media_install_module();
    vpc_start(krfexport::krfexport_config());
    const int code = dos_run(krfexport::krfexport_main, argc, argv);
    vpc_stop();
    return code;
}
