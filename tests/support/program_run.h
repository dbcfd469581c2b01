// Runs a program's entry in-process, as its main() would: argv[0] is the
// program's name and the arguments follow as given; dos_run returns the exit
// code whether the entry returned or ended through dos_exit. The caller
// starts the virtual PC first where the program needs one, and catches what
// the program prints where it wants it.
#pragma once

#include <string>
#include <vector>

using ProgramEntry = int (*)(int argc, char** argv);

int run_program(ProgramEntry entry, const std::string& name, const std::vector<std::string>& arguments);
