#pragma once

#include <sys/types.h>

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

// Starts arguments[0] (looked up in PATH) with the rest as its arguments, in
// workingDirectory (this process's when empty), with exactly these NAME=VALUE entries as
// its environment, its standard input from /dev/null and its standard output and error
// into the descriptors given; no other descriptor of this process goes along. Everything
// the child needs is made before the fork, so that it is safe in a process with threads.
// The child's pid (which exits with 126 when it cannot change to the folder, 127 when the
// program does not start); -1 when the fork failed.
pid_t startProcess(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                   const std::vector<std::string>& environment, int output, int error);

// This process's environment with the NAME=VALUE settings in place of its own entries of
// those names (a program sees only the first entry of a name); later settings win.
std::vector<std::string> environmentWith(const std::vector<std::string>& settings);

// A kilobyte figure of /proc/PID/status ("VmRSS:" for the resident memory, "VmHWM:" for its
// peak); -1 when the process or the field is not there.
long statusKilobytes(pid_t pid, const std::string& field);
