/*
 * Settles where the program keeps its files and loads an optional palette. The base directory
 * comes from HOME or the program's own path, and is then created and tested together with its
 * subfolders. Nothing is remembered between calls: results leave through return values, pointers
 * and the core's palette.
 */
#include "drivers/host/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/file_io.h"
#include "core/log.h"
#include "core/palette.h"

bool ChooseBaseDirectory(const char* home, const std::string& executablePath, std::string* directory,
                         std::string* error) {
    std::string chosen;
    if (home && *home) {
        chosen = std::string(home) + "/.kestalune";
    } else {
        // "/opt/k/run" gives "/opt/k", "/run" keeps the root as "/", and a bare "run" or an empty
        // path gives ".".
        size_t slash = executablePath.rfind('/');
        if (slash == std::string::npos)
            chosen = ".";
        else
            chosen = slash == 0 ? "/" : executablePath.substr(0, slash);
    }
    if (chosen.size() > kLongestBaseDirectory) {
        *error = "The base directory is longer than " + std::to_string(kLongestBaseDirectory) + " characters.";
        return false;
    }
    *directory = chosen;
    return true;
}

std::string ExecutablePath() {
    std::string path(4096, '\0');
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) return std::string();
        // readlink shortens a long path without an error and adds no terminator. A length equal to
        // the buffer may therefore be a cut path, so the buffer doubles, 4096 to 8192, and the
        // call is repeated.
        if (static_cast<size_t>(length) < path.size()) {
            path.resize(static_cast<size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

namespace {

// 0 when the folder is there (made now or before) and can take new files, else the error number.
int MakeWritableFolder(const std::string& path) {
    // EEXIST also comes back when a plain file has this name, which is why the type is tested
    // below.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return errno;
    if (!S_ISDIR(status.st_mode)) return ENOTDIR;
    return access(path.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

}  // namespace

bool MakeBaseDirectories(const std::string& directory) {
    // One message for the first folder that fails: the ones inside a broken base fail alike.
    std::string failed = directory;
    // mkdir makes one level only, so the base has to exist before its subfolders.
    int error = MakeWritableFolder(directory);
    for (const char* sub : {"kls", "klm", "snaps", "gameinfo", "sav", "cheats"}) {
        if (error) break;
        failed = directory + "/" + sub;
        error = MakeWritableFolder(failed);
    }
    if (error)
        PrintError(Translate("Cannot create or write the folder \"%s\": %s. Saves, states and settings will be lost."),
                   failed.c_str(), strerror(error));
    return error == 0;
}

void LoadCustomPalette(const char* path) {
    FILE* file = OpenSideFile(path);
    uint8_t bytes[Palette::kBaseColours * 3];
    size_t got = file ? fread(bytes, 1, sizeof bytes, file) : 0;
    if (!file || ferror(file)) {
        if (file) fclose(file);
        PrintMessage(Translate("Error loading custom palette from file: %s\n"), path);
        return;
    }
    fclose(file);
    RgbColour colours[Palette::kBaseColours];
    // Only whole triples count: 100 bytes give 33 colours and the last byte is dropped; an empty
    // file gives 0.
    int count = static_cast<int>(got / 3);
    for (int i = 0; i < count; ++i) colours[i] = {bytes[i * 3], bytes[i * 3 + 1], bytes[i * 3 + 2]};
    if (count < Palette::kBaseColours)
        PrintMessage(Translate("Custom palette file %s holds only %d of 64 colours; the others stay as built in.\n"),
                     path, count);
    // Entries from count onwards were not filled above, so the count has to go along with the
    // array.
    SetCustomPalette(colours, count);
}
