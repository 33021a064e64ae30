// What the frame benchmarks share: the demo cartridge they run and a scratch base directory.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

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

}  // namespace bench_support
