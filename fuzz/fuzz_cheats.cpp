// Reads the input as a cheat file, then checks what came of it: names without control
// characters, and a list that saves and reads back the same.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "features/cheats.h"

namespace {

void Check(bool condition) {
    if (!condition) abort();
}

struct Entry {
    std::string name;
    uint16_t address;
    uint8_t value;
    int compare;
    bool enabled;
    int type;
    bool operator==(const Entry&) const = default;
};

std::vector<Entry> List() {
    std::vector<Entry> list;
    ListCheats(
        [](int, const CheatInfo& info, void* data) {
            static_cast<std::vector<Entry>*>(data)->push_back(
                {info.name, info.address, info.value, info.compare, info.enabled, info.type});
            return true;
        },
        &list);
    return list;
}

std::string TemporaryFile() {
    char name[] = "/tmp/fuzz_cheats-XXXXXX";
    int descriptor = mkstemp(name);
    Check(descriptor >= 0);
    close(descriptor);
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string input = TemporaryFile(), saved = TemporaryFile();
    FILE* file = fopen(input.c_str(), "wb");
    Check(file && fwrite(data, 1, size, file) == size && fclose(file) == 0);

    LoadCheats(input.c_str());
    std::vector<Entry> first = List();
    bool shortNames = true;
    for (const Entry& entry : first) {
        for (unsigned char c : entry.name) Check(c >= 32);
        Check(entry.compare >= -1 && entry.compare <= 255);
        Check(entry.type == kCheatOldStyle || entry.type == kCheatReadSubstitute);
        // Saved fields take their full width, so a name near the line limit may not fit again.
        if (entry.name.size() > 2000) shortNames = false;
    }
    SaveCheats(saved.c_str());
    Check(CheatCount() == 0);
    if (!first.empty() && shortNames) {
        LoadCheats(saved.c_str());
        Check(List() == first);
        SaveCheats(nullptr, true);
    }
    return 0;
}
