// A blocking write that never returns would hang the test program in the future's destructor,
// so a write that overstays ends the program with a message instead.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

template <typename T>
T WaitOrExit(std::future<T>& future, std::chrono::seconds limit, const char* what) {
    if (future.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return within %lld s\n", what, static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    return future.get();
}
