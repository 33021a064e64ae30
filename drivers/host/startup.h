// Start-up steps that need no window: the base directory, its folders and the custom palette.
#pragma once

#include <string>

constexpr size_t kLongestBaseDirectory = 2047;

// "$HOME/.kestalune", or without a HOME the folder of the running program (executablePath cut at
// its last '/'). False, with the reason in *error, when the result is longer than the limit.
bool ChooseBaseDirectory(const char* home, const std::string& executablePath, std::string* directory,
                         std::string* error);
// The running program's own path, from /proc/self/exe; empty when it cannot be read.
std::string ExecutablePath();
// The base directory and "kls", "klm", "snaps", "gameinfo", "sav", "cheats" in it. A folder that
// cannot be made or written is reported once, with its path and the reason; the program goes on.
bool MakeBaseDirectories(const std::string& directory);
// Up to 64 colours from the file's first 192 bytes; fewer leave the built-in ones after them.
// Messages for a file that cannot be read or holds fewer than 64 colours.
void LoadCustomPalette(const char* path);
