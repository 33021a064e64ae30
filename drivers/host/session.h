// The one game the program runs, and the host drivers started for it.
#pragma once

#include <string>

void SetSessionBaseDirectory(const std::string& directory);
const std::string& SessionBaseDirectory();

// Closes any open game, chooses the region, loads the game and starts video, sound and input.
bool OpenGame(const char* path);
// Saves what the game keeps and unloads it; nothing when no game is open.
void CloseGame();
bool GameIsOpen();
// The window title: the loaded game's name, kept beyond the game's unloading.
const char* GameCaption();
// Writes the configuration file, then stops the drivers that were started.
void ShutdownDrivers();
