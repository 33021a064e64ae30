#include "drivers/host/options.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "drivers/host/input_tables.h"
#include "drivers/host/settings.h"

using FrontEnd::frontEnd;

namespace {

// As atoi, but a number out of range saturates instead of being undefined.
int ParseInteger(const char* text) {
    errno = 0;
    long value = strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buffer[1024];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return length < 0 ? std::string() : std::string(buffer);
}

bool IsEnd(const OptionEntry& row) {
    return !row.nested && !row.given && !row.target && !row.function;
}

void Apply(const OptionEntry& row, const char* value) {
    if (row.kind & kOptionFunction) {
        row.function(value);
    } else if (row.kind & kOptionBitMask) {
        int mask = row.kind & ~kOptionBitMask;
        int* bits = static_cast<int*>(row.target);
        *bits &= ~mask;
        if (ParseInteger(value)) *bits |= mask;
    } else if ((row.kind & 0xFF) == kOptionInteger) {
        *static_cast<int*>(row.target) = ParseInteger(value);
    } else if ((row.kind & 0xFF) == kOptionDouble) {
        *static_cast<double*>(row.target) = strtod(value, nullptr);
    } else if ((row.kind & 0xFF) == kOptionString && (row.kind & kOptionAllocated)) {
        char* copy = strdup(value);
        if (!copy) return;
        char** target = static_cast<char**>(row.target);
        free(*target);
        *target = copy;
    }
    // A string copied into a fixed buffer would have no bound: no row is of that kind.
}

void ParseOne(int index, int count, char** arguments, const OptionEntry* table) {
    for (const OptionEntry* row = table; !IsEnd(*row); ++row) {
        if (!row->name) {
            ParseOne(index, count, arguments, row->nested);
            continue;
        }
        if (strcmp(row->name, arguments[index]) != 0) continue;
        if (row->target || row->function) {
            if (index + 1 >= count) return;
            Apply(*row, arguments[index + 1]);
        }
        if (row->given) *row->given = 1;
    }
}

constexpr OptionEntry Integer(const char* name, int* target) {
    return {name, nullptr, nullptr, target, nullptr, kOptionInteger};
}
constexpr OptionEntry Double(const char* name, double* target) {
    return {name, nullptr, nullptr, target, nullptr, kOptionDouble};
}
constexpr OptionEntry AllocatedString(const char* name, char** target) {
    return {name, nullptr, nullptr, target, nullptr, kOptionString | kOptionAllocated};
}
constexpr OptionEntry Bit(const char* name, int mask) {
    return {name, nullptr, nullptr, &eoptions, nullptr, kOptionBitMask | mask};
}
constexpr OptionEntry Nested(const OptionEntry* table) {
    return {nullptr, table, nullptr, nullptr, nullptr, 0};
}
constexpr OptionEntry kEnd = {nullptr, nullptr, nullptr, nullptr, nullptr, 0};

// The usage lists the named rows among this many first rows.
constexpr int kListedRows = 42;

}  // namespace

void ParseOptions(int count, char** arguments, const OptionEntry* table) {
    for (int index = 0; index < count; ++index) ParseOne(index, count, arguments, table);
}

void ApplyCommandLine(int argc, char** argv) {
    if (argc > 2) ParseOptions(argc - 2, argv + 1, kMainOptions);
    if (frontEnd.customPalette && strcmp(frontEnd.customPalette, "0") == 0) {
        free(frontEnd.customPalette);
        frontEnd.customPalette = nullptr;
    }
}

const OptionEntry kMainOptions[] = {
    Integer("-soundbufsize", &frontEnd.soundBufferMs),
    Integer("-soundrate", &frontEnd.soundRate),
    Integer("-soundq", &frontEnd.soundQuality),
    Integer("-frameskip", &frontEnd.frameSkip),
    Integer("-ffspeed", &settings.ffspeed),
    Integer("-sound", &frontEnd.soundOn),
    Integer("-soundvol", &frontEnd.soundVolume),
    AllocatedString("-cpalette", &frontEnd.customPalette),
    AllocatedString("-soundrecord", &frontEnd.soundRecordFile),
    Integer("-ntsccol", &frontEnd.ntscColour),
    Bit("-pal", kOptionPal),
    Bit("-autosave", kOptionAutoSave),
    Bit("-gg", kOptionGameGenie),
    Bit("-no8lim", kOptionNoSpriteLimit),
    Bit("-snapname", kOptionSnapshotGameName),
    Bit("-nofs", kOptionNoFourPlayer),
    Bit("-clipsides", kOptionClipSides),
    Bit("-nothrottle", kOptionNoThrottle),
    Integer("-slstart", &frontEnd.firstLines[FrontEnd::kNtsc]),
    Integer("-slend", &frontEnd.lastLines[FrontEnd::kNtsc]),
    Integer("-slstartp", &frontEnd.firstLines[FrontEnd::kPal]),
    Integer("-slendp", &frontEnd.lastLines[FrontEnd::kPal]),
    Nested(kInputOptions),
    Integer("-opengl", &frontEnd.openGl),
    Integer("-openglip", &frontEnd.openGlFilter),
    Integer("-stretchx", &frontEnd.stretchX),
    Integer("-stretchy", &frontEnd.stretchY),
    Integer("-special", &settings.special),
    Integer("-specialfs", &settings.specialfs),
    Integer("-doublebuf", &frontEnd.doubleBuffer),
    Integer("-bpp", &frontEnd.bitsPerPixel),
    Double("-xscale", &frontEnd.xScale),
    Double("-yscale", &frontEnd.yScale),
    Integer("-efx", &frontEnd.effects),
    Double("-xscalefs", &frontEnd.xScaleFull),
    Double("-yscalefs", &frontEnd.yScaleFull),
    Integer("-efxfs", &frontEnd.effectsFull),
    Integer("-xres", &frontEnd.fullscreenWidth),
    Integer("-yres", &frontEnd.fullscreenHeight),
    Integer("-fs", &frontEnd.fullscreen),
    Integer("-fnscan", &settings.fnscan),
    kEnd,
};

std::string UsageText(const char* programName) {
    std::string text = Translate("No command-line arguments specified.\n\n");
    text += Format(Translate("Usage: %s [OPTION]... [FILE]\n"), programName);
    text += Translate("Valid options are:  ");
    for (int row = 0; row < kListedRows && !IsEnd(kMainOptions[row]); ++row) {
        if (!kMainOptions[row].name) continue;
        text += '"';
        text += kMainOptions[row].name;
        text += "\" ";
    }
    text += Translate("\n\nPlease refer to the documentation for option parameters and usage.\n\n");
    return text;
}
