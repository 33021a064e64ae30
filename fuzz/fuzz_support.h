// What the file loaders' fuzz targets share: the core started once over a fresh temporary base
// directory, removed at exit, and a new game record for each input.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/machine.h"
#include "media/game_path.h"

namespace fuzz_support {

inline std::string baseDirectory;

inline void RemoveBaseDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(baseDirectory, ignored);
}

// The loaders' report of every image would drown the fuzzer's own output: stdout goes nowhere.
inline void InitializeCore(const char* name) {
    std::string pattern = std::string("/tmp/kestalune_") + name + "_XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    baseDirectory = pattern;
    atexit(RemoveBaseDirectory);
    if (!freopen("/dev/null", "w", stdout)) abort();
    if (!InitCore()) abort();
    SetBaseDirectory(baseDirectory.c_str());
}

// A new game record for `fileName` in the base directory, with no battery or saved disk of an
// earlier input left behind; returns the file's path.
inline std::string StartGame(const char* fileName) {
    gameInfo = static_cast<GameInfo*>(calloc(1, sizeof(GameInfo)));
    gameInfo->videoSystem = kVideoEither;
    gameInfo->port0Device = gameInfo->port1Device = gameInfo->expansionDevice = -1;
    std::string path = baseDirectory + "/" + fileName;
    SplitGamePath(path.c_str());
    std::filesystem::remove_all(baseDirectory + "/sav");
    std::filesystem::create_directories(baseDirectory + "/sav");
    return path;
}

// The record of an input the loader refused.
inline void DropGame() {
    free(gameInfo->name);
    free(gameInfo);
    gameInfo = nullptr;
}

}  // namespace fuzz_support
