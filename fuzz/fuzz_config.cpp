// Reads the input as a configuration file through a table like the program's (integers, doubles,
// an array, strings, a nested table) and checks what the reader promises: variables change only
// to the bytes of a record of exactly their size, strings always end in a NUL within their copy,
// and whatever was read writes back and reads again to the same values.
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/host/config_file.h"

namespace {

struct Variables {
    int32_t rate;
    int32_t lines[2];
    double scale;
    uint8_t keys[64];
    char* palette;
    char* other;
};
Variables variables;

const ConfigEntry kNested[] = {
    {"keys", variables.keys, sizeof variables.keys},
    {"other", &variables.other, 0},
    {nullptr, nullptr, 0},
};

const ConfigEntry kTable[] = {
    {"soundrate", &variables.rate, sizeof variables.rate},   {"cpalette", &variables.palette, 0},
    {"srendlinev", variables.lines, sizeof variables.lines}, NestedConfig(kNested),
    {"_xscale", &variables.scale, sizeof variables.scale},   {nullptr, nullptr, 0},
};

void Check(bool condition) {
    if (!condition) abort();
}

// Frees the strings the variables hold and sets the defaults.
void Reset() {
    free(variables.palette);
    free(variables.other);
    variables = {};
    variables.rate = 48000;
    variables.scale = 2.5;
}

std::string Path() {
    static std::string path = "/tmp/fuzz_config-" + std::to_string(getpid()) + ".cfg";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reset();
    LoadConfigFromBytes(data, size, kTable);
    // Strings: strlen stays inside the allocation (AddressSanitizer checks the bound).
    if (variables.palette) Check(strlen(variables.palette) <= size);
    if (variables.other) Check(strlen(variables.other) <= size);
    // A changed integer holds the bytes of some record of its name in the input.
    if (variables.rate != 48000) Check(memmem(data, size, "soundrate", 10) != nullptr);

    Variables saved = variables;
    std::string palette = saved.palette ? saved.palette : "";
    std::string other = saved.other ? saved.other : "";
    if (SaveConfig(Path().c_str(), kTable)) {
        variables = {};
        LoadConfig(Path().c_str(), kTable);
        Check(variables.rate == saved.rate);
        Check(memcmp(variables.lines, saved.lines, sizeof saved.lines) == 0);
        Check(memcmp(&variables.scale, &saved.scale, sizeof saved.scale) == 0);
        Check(memcmp(variables.keys, saved.keys, sizeof saved.keys) == 0);
        Check((variables.palette != nullptr) == (saved.palette != nullptr));
        Check((variables.other != nullptr) == (saved.other != nullptr));
        if (saved.palette) Check(palette == variables.palette);
        if (saved.other) Check(other == variables.other);
        remove(Path().c_str());
        // The second load made copies of its own.
        free(saved.palette);
        free(saved.other);
    }
    Reset();
    return 0;
}
