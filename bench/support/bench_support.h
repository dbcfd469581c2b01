// Pieces that every benchmark needs around the programs it measures.
//
//   QuietStdout    standard output goes to /dev/null while it lives, so that
//                  a program run in-process cannot break into the tables
//   run_quietly    runs a program (a path, or a name looked up in PATH) to its
//                  end with standard input, output and error on /dev/null:
//                  its exit code, -1 when it could not run or was killed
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
