/*
 * Binds the names used in the settings file to the variables that hold the values, and hands that
 * table to the generic loader and saver. Reading and writing walk the same table and build the
 * same path, so one row serves both directions.
 */
#include "drivers/host/config.h"

#include "core/palette.h"
#include "drivers/host/input_tables.h"
#include "drivers/host/settings.h"

using FrontEnd::frontEnd;

namespace {

// LoadRow accepts a record only if its length equals this size, so after a change of the
// variable's type, stored values of the old size are ignored.
template <typename T>
constexpr ConfigEntry Row(const char* name, T* variable) {
    return {name, variable, static_cast<int>(sizeof(T))};
}
// Points at the char* itself, since loading frees the old string and stores a new one; it must
// hold null or malloc'd memory.
constexpr ConfigEntry String(const char* name, char** variable) {
    return {name, variable, 0};
}

}  // namespace

// The names are the keys in the file: renaming one leaves its stored value unread.
const ConfigEntry kMainConfig[] = {
    Row("soundrate", &frontEnd.soundRate),
    Row("soundq", &frontEnd.soundQuality),
    Row("_sound", &frontEnd.soundOn),
    Row("soundvol", &frontEnd.soundVolume),
    Row("soundbufsize", &frontEnd.soundBufferMs),
    String("cpalette", &frontEnd.customPalette),
    Row("ntsctint", &frontEnd.ntscTint),
    Row("ntschue", &frontEnd.ntscHue),
    Row("ntsccol", &frontEnd.ntscColour),
    Row("eoptions", &eoptions),
    Row("srendlinev", &frontEnd.firstLines),
    Row("erendlinev", &frontEnd.lastLines),
    NestedConfig(kInputConfig),
    Row("_stretchx", &frontEnd.stretchX),
    Row("_stretchy", &frontEnd.stretchY),
    Row("_opengl", &frontEnd.openGl),
    Row("_openglip", &frontEnd.openGlFilter),
    Row("Settings.special", &settings.special),
    Row("Settings.specialfs", &settings.specialfs),
    Row("_doublebuf", &frontEnd.doubleBuffer),
    Row("_xscale", &frontEnd.xScale),
    Row("_yscale", &frontEnd.yScale),
    Row("_xscalefs", &frontEnd.xScaleFull),
    Row("_yscalefs", &frontEnd.yScaleFull),
    Row("_bpp", &frontEnd.bitsPerPixel),
    Row("_efx", &frontEnd.effects),
    Row("_efxfs", &frontEnd.effectsFull),
    Row("_fullscreen", &frontEnd.fullscreen),
    Row("_xres", &frontEnd.fullscreenWidth),
    Row("_yres", &frontEnd.fullscreenHeight),
    Row("Settings.ffspeed", &settings.ffspeed),
    Row("Settings.fnscan", &settings.fnscan),
    {nullptr, nullptr, 0},
};

std::string ConfigPath(const std::string& baseDirectory) {
    return baseDirectory + "/kestalune.cfg";
}

void ReadConfiguration(const std::string& baseDirectory) {
    LoadConfig(ConfigPath(baseDirectory).c_str(), kMainConfig);
}

bool WriteConfiguration(const std::string& baseDirectory) {
    // Must come before SaveConfig, which reads the variables through the table's pointers.
    NtscColour ntsc = GetNtscColour();
    frontEnd.ntscTint = ntsc.tint;
    frontEnd.ntscHue = ntsc.hue;
    return SaveConfig(ConfigPath(baseDirectory).c_str(), kMainConfig);
}
