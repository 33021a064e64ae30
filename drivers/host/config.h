// The front end's configuration file "kestalune.cfg" in the base directory.
#pragma once

#include <string>

#include "drivers/host/config_file.h"

// Every stored setting, in file order, with the input keys nested in their place.
extern const ConfigEntry kMainConfig[];

std::string ConfigPath(const std::string& baseDirectory);
// Reads the file over the settings in force; a missing file changes nothing.
void ReadConfiguration(const std::string& baseDirectory);
// Takes the palette unit's tint and hue (they may have been adjusted in play), then writes the file.
bool WriteConfiguration(const std::string& baseDirectory);
