// The headless runner as a child process, for tests that drive it from the command line.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "test_support.h"

namespace test_support {

struct RunResult {
    int exitCode;        // -1 when the runner could not be started or did not exit normally
    std::string output;  // standard output and standard error together
};

// Single quotes for the shell: paths with spaces stay whole.
inline std::string Quote(const std::string& text) {
    return "'" + text + "'";
}

// Runs KESTALUNE_HEADLESS with `arguments` (already quoted where needed) in the folder `home`,
// which is also its HOME, so nothing lands in the user's own folder. With a time limit a run
// still going after that many seconds is stopped and exits with status 124.
inline RunResult RunHeadless(const std::string& arguments, const TemporaryDirectory& home, int timeLimitSeconds = 0) {
    std::string limit = timeLimitSeconds > 0 ? "timeout " + std::to_string(timeLimitSeconds) + " " : "";
    std::string command = "cd " + Quote(home.Path()) + " && HOME=" + Quote(home.Path()) + " " + limit +
                          Quote(KESTALUNE_HEADLESS) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, ""};
    std::string output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace test_support
