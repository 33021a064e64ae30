// Keeping bad values out of the settings: a value that would stop the program from starting, or
// overflow where it is used, never reaches the configuration file, whether it came from the file
// or from the command line.
#pragma once

#include <string>
#include <vector>

#include "drivers/host/options.h"

// The value of every setting an option of the main table sets, in table order.
struct SettingValue {
    double number;
    std::string text;  // string settings
    bool isSet;        // string settings: a text is held
};
using SettingValues = std::vector<SettingValue>;

SettingValues CaptureSettings();

// After the configuration file: each value out of its range falls back to its default, or is
// brought to the nearest bound where a bound is as good, with a message naming the option. A
// picture the kept video settings cannot make puts them back to their defaults.
void CheckKeptSettings(const SettingValues& defaults, bool openGlAvailable, const char* gamePath);
// After the command line: a value refused or out of range goes back to what the file held, with a
// message; so does a set of given video settings that makes no picture.
void CheckGivenSettings(const SettingValues& kept, const CommandLineReport& report, bool openGlAvailable,
                        const char* gamePath);
// "Kept settings in force: -pal 1 -xscale 3" for the settings the file changed from their defaults
// and the command line did not give; empty when there are none.
std::string KeptSettingsLine(const SettingValues& defaults, const SettingValues& kept, const CommandLineReport& report);
