// What the frame benchmarks share: the demo cartridge they run and a scratch base directory.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/machine.h"

namespace bench_support {

// A picture-heavy demo with music, from the public test ROM folder (or $KESTALUNE_TESTROMS).
inline std::string DemoPath() {
    const char* overridden = getenv("KESTALUNE_TESTROMS");
    std::string folder = overridden ? overridden : KESTALUNE_SHARED_DIR "/testroms";
    return folder + "/spritecans-2011/spritecans.nes";
}

// Base directory for the run, so side files never land in the user's own folder.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestalune-bench-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

inline  // The loader describes the image on stdout; keep the table clean (errors go to stderr).
    GameInfo*
    LoadQuietly(const std::string& rom) {
    fflush(stdout);
    int savedStdout = dup(STDOUT_FILENO);
    int nowhere = open("/dev/null", O_WRONLY);
    if (savedStdout >= 0 && nowhere >= 0) dup2(nowhere, STDOUT_FILENO);
    GameInfo* game = LoadGame(rom.c_str());
    fflush(stdout);
    if (savedStdout >= 0) {
        dup2(savedStdout, STDOUT_FILENO);
        close(savedStdout);
    }
    if (nowhere >= 0) close(nowhere);
    return game;
}

}  // namespace bench_support
