// Pieces that every benchmark needs around the programs it measures.
//
//   QuietStdout    standard output goes to /dev/null while it lives, so that
//                  a program run in-process cannot break into the tables
//   run_quietly    runs a program (a path, or a name looked up in PATH) to its
//                  end with standard input, output and error on /dev/null:
//                  its exit code, -1 when it could not run or was killed
//   convert_quietly  krfmake's conversion of an FLI/FLC file into a KRF
//                  file, through its entry in this process, quietly: its
//                  exit code
//   bench_samples  the animations of a samples folder (not their checksum
//                  files nor the MANIFEST), sorted, only those whose name
//                  holds `only` when it is given; empty when there are none
//   bench_temp_folder  a new folder of the benchmark's own under TMPDIR,
//                  named from `stem`: its path, or "" after saying why not
#pragma once

#include <string>
#include <vector>

class QuietStdout {
public:
    QuietStdout();
    ~QuietStdout();
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_;
};

int run_quietly(const std::vector<std::string>& arguments);
int convert_quietly(const std::string& flic, const std::string& krf);
std::vector<std::string> bench_samples(const std::string& folder, const std::string& only = "");
std::string bench_temp_folder(const std::string& stem);
