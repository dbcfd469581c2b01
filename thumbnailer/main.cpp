/*
 * Runs the thumbnailer under dos_run on a virtual PC, stopped before its exit code returns.
 */
#include "dos.h"
#include "thumbnailer.h"
#include "vpc.h"

int main(int argc, char** argv)
{
    vpc_start(vpc_config_unattended());
    const int code = dos_run(krfthumb::krfthumb_main, argc, argv);
    vpc_stop();
    return code;
}
