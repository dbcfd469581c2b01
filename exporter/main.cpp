/*
 * Runs krfexport_main on the started virtual PC and returns its exit code.
 */
#include "dos.h"
#include "exporter.h"
#include "vpc.h"

int main(int argc, char** argv)
{
    vpc_start(krfexport::krfexport_config());
    const int code = dos_run(krfexport::krfexport_main, argc, argv);
    vpc_stop();
    return code;
}
