// Names of every side file, composed from the base directory and the game's path.
#pragma once

#include <cstdint>
#include <string>

enum PathKind : int {
    kPathState = 1,
    kPathSnapshot = 2,
    kPathBattery = 3,
    kPathCheats = 4,
    kPathDiskBios = 5,
    kPathGamePalette = 6,
    kPathGameGenieRom = 7,
    kPathIpsPatch = 8,
    kPathDiskSave = 9,
    kPathMovie = 10,
};

// "$HOME/.kestalune", or "./.kestalune" without a HOME.
std::string DefaultBaseDirectory();
void SetBaseDirectory(const char* directory);
const std::string& BaseDirectory();

// Splits the game's path into directory, base name and extension for naming side files.
void SplitGamePath(const char* path);

// Newly composed path, or empty for an unknown kind or a path too long for the host.
std::string ComposePath(int kind, int number, const char* extension);

// 32 lowercase hex digits, each byte low nibble first: 0x1F gives "f1".
std::string Md5Text(const uint8_t digest[16]);

// The text after the last separator, or the whole path.
const char* FileNamePart(const char* path);
// Every byte below 32 becomes a space.
void CleanText(char* text);
