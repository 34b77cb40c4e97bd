#pragma once

#include <string>
#include <vector>

// Runs a program to its end and collects what it wrote. The arguments are passed as they
// are, with no shell in between.
struct ProcessResult {
    int exitStatus = -1; // the exit code, or 128 + signal number when a signal ended it
    std::string out;
    std::string err;
};

ProcessResult runProcess(const std::vector<std::string>& arguments,
                         const std::string& workingDirectory = "",
                         const std::vector<std::string>& extraEnvironment = {},
                         int timeoutSeconds = 60);
