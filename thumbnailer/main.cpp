#include "dos.h"
#include "thumbnailer.h"
#include "vpc.h"

int main(int argc, char** argv)
{
    vpc_start(krfthumb_config());
    const int code = dos_run(krfthumb_main, argc, argv);
    vpc_stop();
    return code;
}
