// Command-line options: a table that binds each option to a variable or a function.
#pragma once

#include <string>
#include <vector>

using OptionFunction = void (*)(const char* value);

enum OptionKind : int {
    kOptionInteger = 0,
    kOptionString = 1,  // only with kOptionAllocated: the target is a char* holding a malloc'd copy
    kOptionDouble = 2,
    kOptionFunction = 0x2000,
    kOptionAllocated = 0x4000,
    kOptionBitMask = 0x8000,  // a bit option: the mask is the kind without this flag
};

// A row with a name is an option; a row without one points to a nested table. A table ends at a
// row with neither a nested table, a given flag, a target nor a function.
struct OptionEntry {
    const char* name;
    const OptionEntry* nested;
    int* given;  // set to 1 whenever the option is met
    void* target;
    OptionFunction function;
    int kind;
};

// Each argument is looked up in turn; an option with a target takes the next argument as its
// value, which is still looked up as an option in its own turn. An option that is the last
// argument sets nothing.
void ParseOptions(int count, char** arguments, const OptionEntry* table);

// What a command line did: the options met with a value, and those whose value was no number
// (the caller puts those back).
struct CommandLineReport {
    std::vector<std::string> given;
    std::vector<std::string> refused;
};

// The program's command line (its name, options, the game file): the arguments between the first and
// the last go through the main table; a "-cpalette" of "0" then forgets the custom palette.
// Unknown options, options without a value and values that are no number are warned about.
CommandLineReport ApplyCommandLine(int argc, char** argv);

// "--help" or "-h" anywhere on the command line.
bool AsksForHelp(int argc, char** argv);

// The main table of the desktop program, with the input options nested at their place.
extern const OptionEntry kMainOptions[];

// "No command-line arguments specified." and the usage with every named option of the main table,
// then a line pointing to --help.
std::string UsageText(const char* programName);
// Every option with its value and what it does, one line each.
std::string HelpText(const char* programName);
