#include "dos.h"
#include "player.h"
#include "vpc.h"

int main(int argc, char** argv)
{
    vpc_start(vpc_config_from_environment());
    const int code = dos_run(krfshow::krfshow_main, argc, argv);
    vpc_stop();
    return code;
}
