/*
 * Turns the words of the command line into settings by looking them up in tables of rows, each row
 * naming an option and the variable or function that takes its value. ApplyCommandLine makes two
 * passes over the same words: CheckOptionWords only warns and fills the report, then ParseOptions
 * writes the values through the rows' pointers. Both passes descend into nested tables, so the
 * input options are found through the main one. The usage text is built from the main table, while
 * the longer help has a list of its own that must be kept in step by hand.
 */
#include "drivers/host/options.h"

#include <cerrno>
#include <climits>
#include <cmath>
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
    // Where long is wider than int, "3000000000" fits the long and is cut here to 2147483647.
    // Where it is not, strtol has already saturated. Text without leading digits gives 0, and
    // "12x" gives 12.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// The attribute makes the compiler check the arguments against a literal format; it has to stand
// on a declaration of its own, ahead of the definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buffer[1024];
    va_list arguments;
    va_start(arguments, format);
    // Output past 1023 characters is cut off, so long texts are built by appending several results
    // to a string, not by one call.
    int length = vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return length < 0 ? std::string() : std::string(buffer);
}

// The name is not looked at: a row that has only a name would end the table, and the rows after it
// would never be reached.
bool IsEnd(const OptionEntry& row) {
    return !row.nested && !row.given && !row.target && !row.function;
}

// The value is stored according to the row's kind alone. The target is an untyped pointer, so a
// kind that does not match the variable behind it would write the wrong type or size.
void Apply(const OptionEntry& row, const char* value) {
    if (row.kind & kOptionFunction) {
        row.function(value);
    } else if (row.kind & kOptionBitMask) {
        // A bit row carries its mask inside the kind, so the low byte may hold mask bits instead
        // of a type number. This is why the bit test comes before the comparisons with 0xFF.
        int mask = row.kind & ~kOptionBitMask;
        int* bits = static_cast<int*>(row.target);
        *bits &= ~mask;
        // The bit was cleared just before, so "0" leaves it off and any other number turns it on;
        // the other bits of the shared word stay as they were.
        if (ParseInteger(value)) *bits |= mask;
    } else if ((row.kind & 0xFF) == kOptionInteger) {
        *static_cast<int*>(row.target) = ParseInteger(value);
    } else if ((row.kind & 0xFF) == kOptionDouble) {
        *static_cast<double*>(row.target) = strtod(value, nullptr);
    } else if ((row.kind & 0xFF) == kOptionString && (row.kind & kOptionAllocated)) {
        // Copied before the old string is freed, so a failed allocation keeps the previous value.
        // The target must hold null or a heap string, since it is passed to free.
        char* copy = strdup(value);
        if (!copy) return;
        char** target = static_cast<char**>(row.target);
        free(*target);
        *target = copy;
    }
    // A string copied into a fixed buffer would have no bound: no row is of that kind.
}

// Tries one word against every row and does not stop at a match, so two rows of the same name
// would both take the value. A row without a name must have a nested table, because the recursion
// walks it unchecked.
void ParseOne(int index, int count, char** arguments, const OptionEntry* table) {
    for (const OptionEntry* row = table; !IsEnd(*row); ++row) {
        if (!row->name) {
            ParseOne(index, count, arguments, row->nested);
            continue;
        }
        if (strcmp(row->name, arguments[index]) != 0) continue;
        if (row->target || row->function) {
            // An option that is the last word has no value: its target and its given flag both
            // stay untouched.
            if (index + 1 >= count) return;
            Apply(*row, arguments[index + 1]);
        }
        if (row->given) *row->given = 1;
    }
}

// Searches depth first in table order and returns the first match, or null. Names are compared
// whole and with case.
const OptionEntry* FindOption(const OptionEntry* table, const char* name) {
    for (const OptionEntry* row = table; !IsEnd(*row); ++row) {
        if (!row->name) {
            if (const OptionEntry* found = FindOption(row->nested, name)) return found;
        } else if (strcmp(row->name, name) == 0) {
            return row;
        }
    }
    return nullptr;
}

// The whole text is one number (leading blanks allowed, as strtol and strtod take them).
bool IsNumber(const char* text, bool fraction) {
    char* end = nullptr;
    errno = 0;
    if (fraction) {
        double value = strtod(text, &end);
        // Refuses "inf" and "nan", and also a number too large for a double, such as "1e999",
        // which strtod returns as infinity.
        if (!std::isfinite(value)) return false;
    } else {
        strtol(text, &end, 10);
    }
    // The first test refuses text where no digits were read, such as an empty value; the second
    // refuses trailing characters, as in "12x". An integer's range is not tested here, since
    // ParseInteger saturates it.
    return end != text && *end == '\0';
}

// Walks the words as a reader would, each option taking the next word as its value, and warns
// about what the table cannot take; the values are applied by ParseOptions afterwards.
CommandLineReport CheckOptionWords(int count, char** words) {
    CommandLineReport report;
    for (int index = 0; index < count; ++index) {
        const OptionEntry* row = FindOption(kMainOptions, words[index]);
        if (!row) {
            PrintMessage(Translate("Unknown option \"%s\"; it is ignored.\n"), words[index]);
            continue;
        }
        // A row with neither target nor function takes no value, so the next word is looked up as
        // an option itself.
        if (!row->target && !row->function) continue;
        if (index + 1 >= count) {
            PrintMessage(Translate("Option \"%s\" needs a value; it is ignored.\n"), row->name);
            continue;
        }
        // Stepping the index here keeps the value from being looked up as an option. For "-sound 0
        // -bpp", "0" goes with "-sound", and "-bpp" is then reported as lacking a value.
        const char* value = words[++index];
        // Recorded before the number check, so a refused option stands in both lists of the
        // report.
        report.given.push_back(row->name);
        // Strings may be any text, and function rows get theirs unchecked. The bit flag is tested
        // before the low byte, which in a bit row may hold part of the mask.
        bool numeric =
            !(row->kind & kOptionFunction) && ((row->kind & kOptionBitMask) || (row->kind & 0xFF) != kOptionString);
        if (numeric && !IsNumber(value, (row->kind & 0xFF) == kOptionDouble && !(row->kind & kOptionBitMask))) {
            PrintMessage(Translate("Option \"%1$s\": \"%2$s\" is not a number; it is ignored.\n"), row->name, value);
            report.refused.push_back(row->name);
        }
    }
    return report;
}

// These helpers tie the pointer's type to the kind at compile time, which the row's untyped target
// can no longer do. Rows built through them cannot disagree with the casts in Apply.
constexpr OptionEntry Integer(const char* name, int* target) {
    return {name, nullptr, nullptr, target, nullptr, kOptionInteger};
}
constexpr OptionEntry Double(const char* name, double* target) {
    return {name, nullptr, nullptr, target, nullptr, kOptionDouble};
}
// The variable owns its string: Apply frees the old one, so it must never be set to a literal.
constexpr OptionEntry AllocatedString(const char* name, char** target) {
    return {name, nullptr, nullptr, target, nullptr, kOptionString | kOptionAllocated};
}
// The mask shares one integer with the kind flags, so it must not overlap kOptionBitMask or
// kOptionFunction; Apply would otherwise lose the bit or call a null function.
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

// Words are taken from left to right, so the last of repeated options wins: "-sound 0 -sound 1"
// leaves 1.
void ParseOptions(int count, char** arguments, const OptionEntry* table) {
    for (int index = 0; index < count; ++index) ParseOne(index, count, arguments, table);
}

CommandLineReport ApplyCommandLine(int argc, char** argv) {
    CommandLineReport report;
    // The first word is the program and the last the game file, so neither is read as an option.
    // With "kestalune -sound 0 game.nes", argc is 4 and the two words from argv + 1 are parsed.
    if (argc > 2) {
        report = CheckOptionWords(argc - 2, argv + 1);
        ParseOptions(argc - 2, argv + 1, kMainOptions);
    }
    // Outside the test above, so a "0" already held before the command line is dropped too. Null
    // is what stands for no custom palette.
    if (frontEnd.customPalette && strcmp(frontEnd.customPalette, "0") == 0) {
        free(frontEnd.customPalette);
        frontEnd.customPalette = nullptr;
    }
    return report;
}

bool AsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) return true;
    return false;
}

// A new row goes before kEnd and needs its own line in kOptionHelp, as nothing checks that the two
// agree. Row order is also the order of names in the usage text.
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
    // The table now has 41 rows before its end row, so the end row stops the loop before the limit
    // of 42 does.
    for (int row = 0; row < kListedRows && !IsEnd(kMainOptions[row]); ++row) {
        // The nested row counts towards the limit but has no name, so the input options are not
        // listed here.
        if (!kMainOptions[row].name) continue;
        text += '"';
        text += kMainOptions[row].name;
        text += "\" ";
    }
    text += Translate("\n\nPlease refer to the documentation for option parameters and usage.\n\n");
    text += Format(Translate("\"%s --help\" lists every option with its value and what it does.\n"), programName);
    return text;
}

namespace {

// The defaults in parentheses are plain text within the meaning, not read from the settings, so a
// changed default must be changed here as well.
struct OptionHelp {
    const char* name;
    const char* value;
    const char* meaning;
};

// One line of help for every option of the main table and of the input table.
constexpr OptionHelp kOptionHelp[] = {
    {"-soundbufsize", "MS", "sound buffer length in milliseconds, 1-1000 (52)"},
    {"-soundrate", "HZ", "sound output rate, 8192-96000 Hz (48000)"},
    {"-soundq", "0|1", "1: the better, slower resampler (0)"},
    {"-frameskip", "N", "frames skipped between drawn frames, 0-60 (0; not kept)"},
    {"-ffspeed", "N", "fast-forward speed multiple, 1-10 (4)"},
    {"-sound", "0|1", "sound on or off (1)"},
    {"-soundvol", "PERCENT", "sound volume, 0-1000 (100)"},
    {"-cpalette", "FILE", "custom palette of 64 RGB colours; 0 forgets it"},
    {"-soundrecord", "FILE", "record the sound of the whole run as WAV (not kept)"},
    {"-ntsccol", "0|1", "NTSC colour emulation (0)"},
    {"-pal", "0|1", "emulate the PAL console (0)"},
    {"-autosave", "0|1", "keep a state when the game closes and load it when it opens (0)"},
    {"-gg", "0|1", "Game Genie (0)"},
    {"-no8lim", "0|1", "no limit of 8 sprites a line (0)"},
    {"-snapname", "0|1", "snapshots named after the game instead of numbered (0)"},
    {"-nofs", "0|1", "no four-player adapter on the pad ports (0)"},
    {"-clipsides", "0|1", "blank the leftmost and rightmost 8 columns (0)"},
    {"-nothrottle", "0|1", "with sound off, run as fast as the host can (0)"},
    {"-slstart", "LINE", "first drawn scanline, NTSC, 0-239 (8)"},
    {"-slend", "LINE", "last drawn scanline, NTSC, 0-239 (231)"},
    {"-slstartp", "LINE", "first drawn scanline, PAL, 0-239 (0)"},
    {"-slendp", "LINE", "last drawn scanline, PAL, 0-239 (239)"},
    {"-inputcfg", "DEVICE",
     "configure a device's buttons in a small window before the game: gamepad1-4, powerpada/b, hypershot, ftrainer, quizking"},
    {"-fcexp", "KIND",
     "expansion-port device: none, arkanoid, shadow, 4player, fkb, hypershot, mahjong, "
     "quizking, ftrainera, ftrainerb, oekakids"},
    {"-input1", "KIND", "port 1 device: none, gamepad, zapper, powerpada, powerpadb, arkanoid"},
    {"-input2", "KIND", "port 2 device: none, gamepad, zapper, powerpada, powerpadb, arkanoid"},
    {"-ckconfig", "NAMES", "rebind the command keys named, separated by commas, in a small window before the game"},
    {"-opengl", "0|1", "draw through OpenGL (1)"},
    {"-openglip", "0|1", "smooth the OpenGL picture (1)"},
    {"-stretchx", "0|1", "with OpenGL, fill the whole width of the window or screen (0)"},
    {"-stretchy", "0|1", "with OpenGL, fill the whole height (0)"},
    {"-special", "0-8",
     "scaler in a window: 1 hq2x, 2 hq3x, 3 Scale2x, 4 Scale3x, 5 2xSaI, 6 Super 2xSaI, "
     "7 Super Eagle, 8 doubling (0 none)"},
    {"-specialfs", "0-8", "scaler in full screen (0)"},
    {"-doublebuf", "0|1", "double-buffered video surface (1)"},
    {"-bpp", "8|16|24|32", "full-screen bits per pixel (8)"},
    {"-xscale", "X", "horizontal scale in a window, 0.1-64 (2.5)"},
    {"-yscale", "Y", "vertical scale in a window, 0.1-64 (2)"},
    {"-efx", "BITS", "effects in a window: 1 scanlines, 2 colour bleed (0)"},
    {"-xscalefs", "X", "horizontal scale in full screen (2.5)"},
    {"-yscalefs", "Y", "vertical scale in full screen (2)"},
    {"-efxfs", "BITS", "effects in full screen (0)"},
    {"-xres", "WIDTH", "full-screen width (640)"},
    {"-yres", "HEIGHT", "full-screen height (480)"},
    {"-fs", "0|1", "start in full screen (0)"},
    {"-fnscan", "0|1", "choose NTSC or PAL from (U), (J) or (E) in the file name (1)"},
};

}  // namespace

std::string HelpText(const char* programName) {
    std::string text = Format(Translate("Usage: %s [OPTION VALUE]... GAME\n"), programName);
    text += Translate(
        "Plays GAME, a cartridge image (.nes), also inside a zip or gzip archive. Options given "
        "once are kept in kestalune.cfg; the default is in parentheses.\n\n");
    for (const OptionHelp& row : kOptionHelp) {
        // The name and value are joined first so that they are padded as one column of 24: "-bpp
        // 8|16|24|32" has 15 characters and gets 9 blanks. A longer pair would push its text to
        // the right, not be cut.
        std::string left = std::string(row.name) + " " + row.value;
        text += Format("  %-24s %s\n", left.c_str(), Translate(row.meaning));
    }
    // Added by hand because it is in no option table: AsksForHelp looks for it separately, at any
    // position, and it takes no value.
    text += Format("  %-24s %s\n", "--help, -h", Translate("this text"));
    return text;
}
