/*
 * Turns a name and arguments into the argc and argv for dos_run.
 */
#include "program_run.h"

#include "dos.h"

int run_program(ProgramEntry entry, const std::string& name, const std::vector<std::string>& arguments)
{
    std::vector<std::string> strings = {name};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into strings, which must not change size afterwards.
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    return dos_run(entry, static_cast<int>(strings.size()), argv.data());
}
