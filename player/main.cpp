/*
 * Runs krfshow_main through dos_run between vpc_start and vpc_stop, a first argument replacing the
 * configured capture input.
 */
#include "capture.h"
#include "dos.h"
#include "player.h"
#include "vpc.h"

int main(int argc, char** argv)
{
    VpcConfig config = vpc_config_from_environment();
    if (argc > 1) config.capture_input = argv[1];
    config.recorder = capture_start;
    vpc_start(config);
    const int code = dos_run(krfshow::krfshow_main, argc, argv);
    vpc_stop();
    return code;
}
