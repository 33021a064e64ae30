// Helpers shared by the test programs.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace test_support {

// The public test ROM folder; empty when it is missing.
inline std::string TestRomsDirectory() {
    const char* overridden = getenv("KESTALUNE_TESTROMS");
    std::string directory = overridden ? overridden : KESTALUNE_SHARED_DIR "/testroms";
    return std::filesystem::is_directory(directory) ? directory : std::string();
}

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder under the build tree, removed with the object.
class TemporaryDirectory {
  public:
    TemporaryDirectory() {
        std::string pattern = std::string(KESTALUNE_BINARY_DIR) + "/tmp-XXXXXX";
        std::filesystem::create_directories(KESTALUNE_BINARY_DIR);
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        char* made = mkdtemp(buffer.data());
        path_ = made ? made : "";
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// While it lives, files this process writes cannot grow past `bytes`: writes beyond fail with
// EFBIG, as on a full disk (SIGXFSZ is ignored meanwhile).
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        savedHandler_ = signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, savedHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    struct rlimit saved_;
    void (*savedHandler_)(int);
};

// argv as the program gets it: its name, the options, the game file.
class CommandLine {
  public:
    CommandLine(std::initializer_list<const char*> words) : CommandLine(std::vector<const char*>(words)) {}
    explicit CommandLine(const std::vector<const char*>& words) {
        for (const char* word : words) storage_.emplace_back(word);
        for (std::string& word : storage_) pointers_.push_back(word.data());
        pointers_.push_back(nullptr);
    }
    int Count() const { return static_cast<int>(storage_.size()); }
    char** Arguments() { return pointers_.data(); }

  private:
    std::vector<std::string> storage_;
    std::vector<char*> pointers_;
};

}  // namespace test_support

#define KESTALUNE_REQUIRE_TESTROMS(directory)                  \
    std::string directory = test_support::TestRomsDirectory(); \
    if (directory.empty()) GTEST_SKIP() << "public test ROM folder ../shared/testroms not found"
