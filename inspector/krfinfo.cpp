// krfinfo's entry: the command line, one report per file, the exit code.
#include <cerrno>
#include <cstring>
#include <memory>

#include "inspect.h"
#include "options.h"

namespace krfinfo {

namespace {

const char usage_text[] =
    "KRF file inspector V2.0\n"
    "Linux edition by the KRF developers, free software\n"
    "\n"
    "Usage: KRFINFO <KRF-FILENAME> {<KRF-FILENAME>} {options}\n"
    "\n"
    "Options: -V    List every record: offset, type, blocks and bytes\n"
    "         -J    Report in JSON, one object per file on a line of its own\n"
    "\n"
    "Exit code 0 when every file is well formed, 1 otherwise.\n";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

int krfinfo_main(int argc, char** argv)
{
    //! Usage: krfinfo KRF-FILENAME... {options}
    //! Every argument that begins with '-' is an option, wherever it stands;
    //! "--" makes every later argument a file name.
    //!   -V, -v  one line per record: offset, type, blocks, bytes
    //!   -J, -j  the report in JSON (write_krf_json), one line per file
    //!   -h, --help  the usage text, exit code 0
    //! With no file name: the usage text, exit code 0.
    bool verbose = false;
    bool json = false;
    std::vector<const char*> names;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (options_end || argument[0] != '-') {
            names.push_back(argument);
        } else if (std::strcmp(argument, "--") == 0) {
            options_end = true;
        } else if ((argument[1] == 'V' || argument[1] == 'v') && argument[2] == '\0') {
            verbose = true;
        } else if ((argument[1] == 'J' || argument[1] == 'j') && argument[2] == '\0') {
            json = true;
        } else if (option_is_help(argument)) {
            names.clear();
            break;
        } else {
            std::printf("Unknown parameter: %s\n", argument);
            return 1;
        }
    }
    if (names.empty()) {
        std::fputs(usage_text, stdout);
        return 0;
    }

    bool all_well_formed = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0 && !json) std::fputc('\n', stdout);
        KrfInfo info;
        const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(names[i], "rb"));
        if (file) {
            info = inspect_krf(file.get());
        } else {
            info.readable = false;
            info.read_error = std::strerror(errno);
        }
        if (json) write_krf_json(stdout, names[i], info, verbose);
        else write_krf_report(stdout, names[i], info, verbose);
        all_well_formed = all_well_formed && info.well_formed();
    }
    return std::fflush(stdout) == 0 && all_well_formed ? 0 : 1;
}

}  // namespace krfinfo
