/*
 * Checks the values behind the rows of the main option table and puts unusable ones back. Settings
 * are read into a list with one value per setting row, and the functions pair such a list with the
 * rows by index alone. Both checks first bring single values into range, then ask whether the
 * video settings together give a mode, and fall back as a group if they do not. The checks for
 * kept settings fall back to the defaults, those for the command line to the kept values.
 */
#include "drivers/host/setting_checks.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "drivers/host/options.h"
#include "drivers/host/settings.h"
#include "drivers/host/video_mode.h"

using FrontEnd::frontEnd;

namespace {

enum class OutOfRange { kRefuse, kClamp };

// The values a setting may hold. Refused values fall back; clamped ones are as good at the bound
// (a louder volume than this is only distortion, a longer buffer only latency).
struct SettingRange {
    const char* option;
    double lowest, highest;
    OutOfRange handling;
    int step;  // the value must be a multiple of this (0: any)
};

// An option without an entry here is not range-checked at all; BringIntoRange leaves it as it is.
constexpr SettingRange kSettingRanges[] = {
    {"-soundbufsize", 1, 1000, OutOfRange::kClamp, 0},  // milliseconds
    {"-soundrate", 0, 1000000, OutOfRange::kClamp, 0},  // Hz; the device refuses rates it cannot play
    {"-soundq", 0, 1, OutOfRange::kClamp, 0},          {"-frameskip", 0, 60, OutOfRange::kClamp, 0},
    {"-soundvol", 0, 1000, OutOfRange::kClamp, 0},  // percent
    {"-ntsccol", 0, 1, OutOfRange::kClamp, 0},         {"-special", 0, 8, OutOfRange::kRefuse, 0},
    {"-specialfs", 0, 8, OutOfRange::kRefuse, 0},      {"-bpp", 8, 32, OutOfRange::kRefuse, 8},
    {"-xscale", 0.1, 64, OutOfRange::kRefuse, 0},  // 64 × 256 pixels is the widest picture asked for
    {"-yscale", 0.1, 64, OutOfRange::kRefuse, 0},      {"-xscalefs", 0.1, 64, OutOfRange::kRefuse, 0},
    {"-yscalefs", 0.1, 64, OutOfRange::kRefuse, 0},    {"-efx", 0, 3, OutOfRange::kRefuse, 0},
    {"-efxfs", 0, 3, OutOfRange::kRefuse, 0},          {"-xres", 1, 16384, OutOfRange::kRefuse, 0},
    {"-yres", 1, 16384, OutOfRange::kRefuse, 0},
};

// The settings that decide the video mode; together they must make a picture.
constexpr const char* kVideoOptions[] = {
    "-opengl", "-stretchx",  "-stretchy", "-special", "-specialfs", "-bpp",    "-xscale",
    "-yscale", "-xscalefs",  "-yscalefs", "-efx",     "-efxfs",     "-xres",   "-yres",
    "-fs",     "-clipsides", "-slstart",  "-slend",   "-slstartp",  "-slendp",
};

// The name is needed as well as the target, because ranges, reports and messages all find a
// setting by its name.
bool IsSetting(const OptionEntry& row) {
    return row.name && row.target && !(row.kind & kOptionFunction);
}

// The low byte holds the basic kind, so an allocated string, 0x4001, still gives 1. Bit options
// are ruled out first: with a mask of 1 the kind is 0x8001, whose low byte would pass for a
// string.
bool IsString(const OptionEntry& row) {
    return !(row.kind & kOptionBitMask) && (row.kind & 0xFF) == kOptionString;
}

// The setting rows of the main table; a nested table holds only functions.
std::vector<const OptionEntry*> SettingRows() {
    std::vector<const OptionEntry*> rows;
    // Rows come out in table order, the same on every call, which is what lets value lists be
    // matched to them by index.
    for (const OptionEntry* row = kMainOptions; row->name || row->nested; ++row)
        if (IsSetting(*row)) rows.push_back(row);
    return rows;
}

SettingValue Read(const OptionEntry& row) {
    SettingValue value{};
    // This test has to come first, since the low bits of a bit option belong to its mask. With
    // kind 0x8004 the mask is 4, and a target of 6 reads as 1.
    if (row.kind & kOptionBitMask) {
        value.number = (*static_cast<int*>(row.target) & (row.kind & ~kOptionBitMask)) ? 1 : 0;
    } else if ((row.kind & 0xFF) == kOptionDouble) {
        value.number = *static_cast<double*>(row.target);
    } else if (IsString(row)) {
        const char* text = *static_cast<char**>(row.target);
        // Keeps a null string apart from an empty one, so that Write can restore either.
        value.isSet = text != nullptr;
        if (text) value.text = text;
    } else {
        value.number = *static_cast<int*>(row.target);
    }
    return value;
}

// Stores a value in the form Read took it from. A bit option changes just its own mask bits, as
// other options may share the same int, and an integer loses any fraction: 2.7 is stored as 2.
void Write(const OptionEntry& row, const SettingValue& value) {
    if (row.kind & kOptionBitMask) {
        int mask = row.kind & ~kOptionBitMask;
        int* bits = static_cast<int*>(row.target);
        *bits = value.number != 0 ? (*bits | mask) : (*bits & ~mask);
    } else if ((row.kind & 0xFF) == kOptionDouble) {
        *static_cast<double*>(row.target) = value.number;
    } else if (IsString(row)) {
        char** target = static_cast<char**>(row.target);
        // The copy is made before the old string is freed, so when memory runs out the setting
        // keeps its old value. The target owns the copy, and the next Write frees it.
        char* copy = value.isSet ? strdup(value.text.c_str()) : nullptr;
        if (value.isSet && !copy) return;
        free(*target);
        *target = copy;
    } else {
        *static_cast<int*>(row.target) = static_cast<int>(value.number);
    }
}

bool Same(const SettingValue& a, const SettingValue& b) {
    if (a.isSet != b.isSet || a.text != b.text) return false;
    // NaN is unequal to itself, so without the second test two NaN values would count as a
    // difference.
    return a.number == b.number || (std::isnan(a.number) && std::isnan(b.number));
}

std::string Shown(const OptionEntry& row, const SettingValue& value) {
    if (IsString(row)) return value.isSet ? value.text : "0";
    char text[64];
    // Ten digits keep 1000000 from being shown as 1e+06, which plain %g would print, and still
    // show 0.1 as 0.1.
    snprintf(text, sizeof text, "%.10g", value.number);
    return text;
}

const SettingRange* RangeOf(const char* option) {
    for (const SettingRange& range : kSettingRanges)
        if (strcmp(range.option, option) == 0) return &range;
    return nullptr;
}

bool InRange(const SettingRange& range, double value) {
    // Written as a negated "inside" test because each comparison with NaN is false; testing for
    // "outside" would let NaN through.
    if (!(value >= range.lowest && value <= range.highest)) return false;  // also NaN
    // For "-bpp" the step is 8: 24 leaves no remainder and passes, while 12 leaves 4 and fails
    // although it lies between 8 and 32.
    return range.step == 0 || std::fmod(value, range.step) == 0;
}

bool Named(const std::vector<std::string>& names, const char* name) {
    for (const std::string& entry : names)
        if (entry == name) return true;
    return false;
}

bool IsVideoOption(const char* name) {
    for (const char* option : kVideoOptions)
        if (strcmp(option, name) == 0) return true;
    return false;
}

// The video mode the settings in force ask for, with the drawn lines as the core will get them.
const char* VideoError(bool openGlAvailable, const char* gamePath) {
    int region = ChooseRegion(gamePath);
    int32_t first = frontEnd.firstLines[region], last = frontEnd.lastLines[region];
    // Works on local copies, so the line settings themselves stay as the user chose them.
    ClampDrawnLines(&first, &last);
    return ComputeVideoMode(VideoRequestFromSettings(openGlAvailable, first, last)).error;
}

// Puts the video settings that differ from `fallback` back to it; returns them as "-name value".
std::string ResetVideoSettings(const SettingValues& fallback, const std::vector<const OptionEntry*>& rows,
                               const std::vector<std::string>* onlyThese) {
    std::string changed;
    for (size_t i = 0; i < rows.size(); ++i) {
        const OptionEntry& row = *rows[i];
        // A null onlyThese means every video option may be put back; otherwise just the named
        // ones.
        if (!IsVideoOption(row.name) || (onlyThese && !Named(*onlyThese, row.name))) continue;
        SettingValue now = Read(row);
        // Values already equal to the fallback are left out, so an empty result tells the caller
        // that nothing changed and no message is due.
        if (Same(now, fallback[i])) continue;
        changed += changed.empty() ? "" : " ";
        // The text is built before Write, while the rejected value is still at hand.
        changed += std::string(row.name) + " " + Shown(row, now);
        Write(row, fallback[i]);
    }
    return changed;
}

// Selects the wording of the message; the correction is the same for both.
enum class Source { kFile, kCommandLine };

// A value out of its range is replaced by the fallback, or by the nearest bound where that is as
// good, and the message names the option.
void BringIntoRange(const OptionEntry& row, const SettingValue& fallback, Source source) {
    const SettingRange* range = RangeOf(row.name);
    SettingValue value = Read(row);
    if (!range || InRange(*range, value.number)) return;
    SettingValue replacement = fallback;
    // "-soundvol 1500" becomes 1000, the nearest bound, while "-special 9" is refused and takes
    // the fallback. NaN has no nearest bound and would end up at the highest, so it takes the
    // fallback too.
    if (range->handling == OutOfRange::kClamp && !std::isnan(value.number))
        replacement.number = value.number < range->lowest ? range->lowest : range->highest;
    const char* format = source == Source::kFile
                             ? Translate("The kept setting %1$s %2$s is out of range (%3$g to %4$g); %5$s is used.\n")
                             : Translate("Option %1$s %2$s is out of range (%3$g to %4$g); %5$s is used.\n");
    PrintMessage(format, row.name, Shown(row, value).c_str(), range->lowest, range->highest,
                 Shown(row, replacement).c_str());
    Write(row, replacement);
}

}  // namespace

// Strings are copied into the list, so it stays valid after Write frees the originals.
SettingValues CaptureSettings() {
    SettingValues values;
    for (const OptionEntry* row : SettingRows()) values.push_back(Read(*row));
    return values;
}

void CheckKeptSettings(const SettingValues& defaults, bool openGlAvailable, const char* gamePath) {
    std::vector<const OptionEntry*> rows = SettingRows();
    for (size_t i = 0; i < rows.size() && i < defaults.size(); ++i) {
        const OptionEntry& row = *rows[i];
        BringIntoRange(row, defaults[i], Source::kFile);
    }
    // Values that are each in range can still fail together, so this runs after the single checks,
    // on the corrected values.
    if (const char* error = VideoError(openGlAvailable, gamePath)) {
        std::string changed = ResetVideoSettings(defaults, rows, nullptr);
        if (!changed.empty())
            PrintMessage(Translate("The kept settings %1$s make no picture (%2$s); their defaults are used.\n"),
                         changed.c_str(), Translate(error));
    }
}

void CheckGivenSettings(const SettingValues& kept, const CommandLineReport& report, bool openGlAvailable,
                        const char* gamePath) {
    std::vector<const OptionEntry*> rows = SettingRows();
    for (size_t i = 0; i < rows.size() && i < kept.size(); ++i) {
        const OptionEntry& row = *rows[i];
        // Settings that were not on the command line are left alone here.
        if (!Named(report.given, row.name)) continue;
        if (Named(report.refused, row.name)) {
            Write(row, kept[i]);  // its message was given with the refusal
            continue;
        }
        BringIntoRange(row, kept[i], Source::kCommandLine);
    }
    if (const char* error = VideoError(openGlAvailable, gamePath)) {
        // Limited to the given options, so the message blames just what the user typed.
        std::string changed = ResetVideoSettings(kept, rows, &report.given);
        if (!changed.empty())
            PrintMessage(Translate("The options %1$s make no picture (%2$s); the kept values are used.\n"),
                         changed.c_str(), Translate(error));
    }
}

std::string KeptSettingsLine(const SettingValues& defaults, const SettingValues& kept,
                             const CommandLineReport& report) {
    std::vector<const OptionEntry*> rows = SettingRows();
    std::string line;
    for (size_t i = 0; i < rows.size() && i < defaults.size() && i < kept.size(); ++i) {
        const OptionEntry& row = *rows[i];
        // Lists what differs from the defaults without having been typed this time, which the user
        // might otherwise not expect.
        if (Same(defaults[i], kept[i]) || Named(report.given, row.name)) continue;
        // Each entry brings its own leading space, so the list follows the colon directly, as in
        // ": -soundvol 50 -frameskip 2".
        line += " " + std::string(row.name) + " " + Shown(row, kept[i]);
    }
    return line.empty() ? line : Translate("Kept settings in force:") + line + "\n";
}
