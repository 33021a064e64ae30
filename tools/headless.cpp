// kestalune-headless: the emulation core without window or sound device, for tests,
// benchmarks and scripts.
#include <signal.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/address_space.h"
#include "core/cart.h"
#include "core/cpu.h"
#include "core/cpu_trace.h"
#include "core/file_io.h"
#include "core/input_devices.h"
#include "core/machine.h"
#include "core/palette.h"
#include "features/cheats.h"
#include "features/movie.h"
#include "features/snapshot_png.h"
#include "features/state_file.h"
#include "media/game_path.h"
#include "sound/sound_pipeline.h"
#include "tools/cheat_option.h"
#include "tools/press_script.h"

namespace {

constexpr int kExitPass = 0;
constexpr int kExitFail = 1;
constexpr int kExitUsage = 2;  // also a jammed CPU and a picture that could not be written
constexpr int kExitFrameLimit = 3;

// A test asking for reset waits this long first (the result protocol wants 100 ms at least).
constexpr int kResetDelayFrames = 10;

// The const char* fields point into argv, which lasts as long as main, and stay null when their
// option is absent. saveStatePath is a string because it is cut out of a longer argument. A -1 in
// resetAt or saveStateAfter never equals a frame number, so it needs no test of its own.
struct Options {
    long frames = 60;
    bool pal = false;
    const char* tracePath = nullptr;
    bool nestest = false;
    bool testRom = false;
    long resetAt = -1;
    bool frameCrc = false;
    const char* pngPath = nullptr;
    bool screenText = false;
    bool bench = false;
    const char* wavPath = nullptr;
    long soundRate = -1;  // -1: 48000 with --wav, else 0 (no sound generated)
    long soundQuality = 0;
    PressScript presses;
    DiskScript disk;
    std::string saveStatePath;
    long saveStateAfter = -1;  // frames run before the save; -1: no save
    const char* loadStatePath = nullptr;
    const char* recordMoviePath = nullptr;
    const char* playMoviePath = nullptr;
    bool noFourPlayer = false;
    std::vector<CheatOption> cheats;  // --cheat and --gg, in order
    bool gameGenie = false;
    const char* game = nullptr;
    // Controllers other than the two pads, and their scripted host data.
    int portKinds[2] = {kPortGamepad, kPortGamepad};
    int expansionKind = kExpansionNone;
    DeviceScript devices;
};

// Goes to stdout for --help and to stderr ahead of some of the error messages. ParseArguments does
// not read this text, so a new or changed option has to be entered in both places.
const char kUsage[] =
    "usage: kestalune-headless [options] GAME\n"
    "  --frames N      emulate N frames (default 60)\n"
    "  --pal           prefer PAL for games that run on either system\n"
    "  --trace FILE    write a CPU trace in the nestest log layout\n"
    "  --nestest       start at $C000 with S=$FD, P=$24, 7 cycles counted\n"
    "  --test-rom      follow the $6000 result protocol (exit 0 pass, 1 fail, 3 frame limit)\n"
    "  --reset-at N    press reset before frame N\n"
    "  --press LIST    hold pad 1 buttons by frame, e.g. 60-65:start,120:a+right (frames from 0;\n"
    "                  buttons a b select start up down left right, joined by '+')\n"
    "  --disk LIST     disk commands by frame, e.g. 120:eject,121:select,122:insert (insert is\n"
    "                  the insert/eject command)\n"
    "  --frame-crc     print the CRC-32 of the last drawn frame's 61440 colour indices\n"
    "  --png FILE      write the last drawn frame as a 256x240 PNG in the palette in force\n"
    "  --screen-text   print nametable $2000 as 30 lines of 32 characters (tiles $20-$7E as\n"
    "                  that ASCII character, others as '.')\n"
    "  --bench         print frames, seconds and frames per second\n"
    "  --wav FILE      record the run's sound as a 16-bit mono WAV file (FILE must not exist)\n"
    "  --rate HZ       sound output rate, 8192-96000 (default 48000 with --wav); 0 = sound off\n"
    "  --soundq N      sound quality: 0 fast (default), 1 best\n"
    "  --save-state FILE@N\n"
    "                  save the machine to the state file FILE once N frames have run (N = 0:\n"
    "                  before the first); a run that ends sooner fails with status 2\n"
    "  --load-state FILE\n"
    "                  start from the state in FILE instead of power-on (status 2 if it cannot)\n"
    "  --record-movie FILE\n"
    "                  record the run's input (--press, --reset-at) as a movie in FILE\n"
    "  --play-movie FILE\n"
    "                  replay the movie in FILE: its starting state, then its input; when it\n"
    "                  ends within the run, \"movie played for N frames\" is printed\n"
    "  --nofs          no four-player adapter on the pad ports (as the desktop's -nofs 1)\n"
    "  --cheat [S]ADDR:VAL[:CMP]\n"
    "                  a cheat for this run, in hexadecimal: a RAM address gets VAL poked every\n"
    "                  frame; with S, a compare value or an address from $8000 up, reads of ADDR\n"
    "                  return VAL (with CMP only while the byte there is CMP). Repeatable; the\n"
    "                  game's cheat file is read as usual and never written by the run\n"
    "  --gg CODE       a Game Genie code (6 or 8 letters) as a read substitute; repeatable\n"
    "  --game-genie    run the Game Genie program from \"gg.rom\" in the base directory before\n"
    "                  the game (without the file the game starts directly)\n"
    "  --input1 KIND, --input2 KIND\n"
    "                  the device on port 1 or 2: none gamepad (default) zapper powerpada\n"
    "                  powerpadb arkanoid\n"
    "  --fcexp KIND    the expansion device: none (default) arkanoid shadow 4player fkb hypershot\n"
    "                  mahjong quizking ftrainera ftrainerb oekakids barcode serial\n"
    "  --mouse LIST    the pointer of zapper, paddle, shadow gun and tablet by frame, each held\n"
    "                  until the next: X,Y[,BUTTONS]@FRAME joined by ';' (buttons 1 left, 2 right)\n"
    "  --device-data LIST\n"
    "                  other devices' data by frame, TARGET=VALUE@FRAME joined by ';': TARGET 1,\n"
    "                  2 or fc; VALUE a word (power pad, hyper shot, mahjong, quiz, trainer,\n"
    "                  serial reader; 0x for hex), keys:N+N (Family Keyboard keys 1-72 held) or\n"
    "                  barcode:DIGITS (handed to the barcode reader at that frame)\n"
    "A CPU that hits a halt opcode stops the run with status 2. With --nestest the results at\n"
    "$02 and $03 are printed at the end, and a halt is only reported: the automated run ends by\n"
    "returning into zero page.\n"
    "Recordings (--wav, --record-movie) grow in FILE.rec and become FILE when the run ends; a\n"
    "crash leaves FILE.rec playable up to about its last second. SIGINT or SIGTERM ends the run\n"
    "after the frame in progress, finishes the recordings and exits with 128 + the signal. A file\n"
    "that cannot be written (trace, battery save, state, recording) exits with status 2.\n";

// Returns the status so that a caller can report and leave in one statement. It releases nothing:
// once the core or a game is up, the caller has to close them first.
int Fail(const std::string& message) {
    fprintf(stderr, "kestalune-headless: %s\n", message.c_str());
    return kExitUsage;
}

// Accepts a decimal number of 0 or more with nothing after it. The end pointer catches a text
// without digits and one with a tail, such as "60x"; errno catches a number too large for a long.
// On failure *value keeps what it had, so a default survives.
bool ParseCount(const char* text, long* value) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for this one.
    errno = 0;
    long parsed = strtol(text, &end, 10);
    if (errno || end == text || *end || parsed < 0) return false;
    *value = parsed;
    return true;
}

// Returns -1 when the options are good, otherwise the exit status.
int ParseArguments(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as it stands, even one that begins with '-', and moves i past it
        // so that the loop does not read it again as an option. Null means the command line ended
        // first.
        auto needValue = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--frames" || arg == "--reset-at") {
            const char* value = needValue();
            long* target = arg == "--frames" ? &options->frames : &options->resetAt;
            if (!value) return Fail(arg + " needs a number");
            if (!ParseCount(value, target)) return Fail(arg + " needs a whole number, not \"" + value + "\"");
        } else if (arg == "--rate" || arg == "--soundq") {
            const char* value = needValue();
            long* target = arg == "--rate" ? &options->soundRate : &options->soundQuality;
            if (!value) return Fail(arg + " needs a number");
            if (!ParseCount(value, target)) return Fail(arg + " needs a whole number, not \"" + value + "\"");
            if (arg == "--rate" && *target != 0 && (*target < 8192 || *target > 96000))
                return Fail("--rate takes 0 (sound off) or 8192 to 96000 Hz, not " + std::string(value));
            // ParseCount has already refused negative numbers, so only the upper bound is left to
            // check.
            if (arg == "--soundq" && *target > 1) return Fail("--soundq takes 0 or 1, not " + std::string(value));
        } else if (arg == "--wav") {
            options->wavPath = needValue();
            if (!options->wavPath) return Fail("--wav needs a file name");
        } else if (arg == "--save-state") {
            const char* value = needValue();
            if (!value) return Fail("--save-state needs FILE@FRAME, e.g. run.kls@60");
            std::string text = value;
            size_t at = text.rfind('@');
            if (at == std::string::npos || at == 0)
                return Fail("--save-state needs FILE@FRAME, e.g. run.kls@60, not \"" + text + "\"");
            if (!ParseCount(text.c_str() + at + 1, &options->saveStateAfter))
                return Fail("--save-state needs a whole frame count after '@', not \"" + text.substr(at + 1) + "\"");
            options->saveStatePath = text.substr(0, at);
        } else if (arg == "--load-state" || arg == "--record-movie" || arg == "--play-movie") {
            const char* value = needValue();
            if (!value) return Fail(arg + " needs a file name");
            if (arg == "--load-state")
                options->loadStatePath = value;
            else if (arg == "--record-movie")
                options->recordMoviePath = value;
            else
                options->playMoviePath = value;
        } else if (arg == "--trace") {
            options->tracePath = needValue();
            if (!options->tracePath) return Fail("--trace needs a file name");
        } else if (arg == "--png") {
            options->pngPath = needValue();
            if (!options->pngPath) return Fail("--png needs a file name");
        } else if (arg == "--press") {
            const char* value = needValue();
            if (!value) return Fail("--press needs a list such as 60-65:start,120:a+right");
            std::string error;
            if (!ParsePressScript(value, &options->presses, &error)) return Fail(error);
        } else if (arg == "--disk") {
            const char* value = needValue();
            if (!value) return Fail("--disk needs a list such as 120:eject,121:select,122:insert");
            std::string error;
            if (!ParseDiskScript(value, &options->disk, &error)) return Fail(error);
        } else if (arg == "--cheat" || arg == "--gg") {
            const char* value = needValue();
            if (!value) return Fail(arg + (arg == "--gg" ? " needs a code such as SXIOPO" : " needs ADDR:VAL[:CMP]"));
            CheatOption cheat;
            std::string error;
            bool parsed =
                arg == "--gg" ? ParseGameGenieOption(value, &cheat, &error) : ParseCheatOption(value, &cheat, &error);
            if (!parsed) return Fail(error);
            options->cheats.push_back(cheat);
        } else if (arg == "--game-genie") {
            options->gameGenie = true;
        } else if (arg == "--input1" || arg == "--input2" || arg == "--fcexp") {
            const char* value = needValue();
            if (!value) return Fail(arg + " needs a device name");
            std::string error;
            // The comparison with "--input2" doubles as the index into portKinds: 0 for port 1, 1
            // for port 2.
            bool known = arg == "--fcexp" ? ParseExpansionKindName(value, &options->expansionKind, &error)
                                          : ParsePortKindName(value, &options->portKinds[arg == "--input2"], &error);
            if (!known) return Fail(arg + ": " + error);
        } else if (arg == "--mouse" || arg == "--device-data") {
            const char* value = needValue();
            if (!value)
                return Fail(arg + " needs a list, e.g. " +
                            (arg == "--mouse" ? "120,100@0;120,100,1@30" : "1=0x801@10"));
            std::string error;
            bool parsed = arg == "--mouse" ? ParseMouseScript(value, &options->devices, &error)
                                           : ParseDeviceDataScript(value, &options->devices, &error);
            if (!parsed) return Fail(error);
        } else if (arg == "--screen-text") {
            options->screenText = true;
        } else if (arg == "--pal") {
            options->pal = true;
        } else if (arg == "--nofs") {
            options->noFourPlayer = true;
        } else if (arg == "--nestest") {
            options->nestest = true;
        } else if (arg == "--test-rom") {
            options->testRom = true;
        } else if (arg == "--frame-crc") {
            options->frameCrc = true;
        } else if (arg == "--bench") {
            options->bench = true;
        } else if (arg == "--help" || arg == "-h") {
            // Help ends the parsing at once, and arguments after it are not looked at. Its status
            // 0 still makes main return, since only -1 lets the run go on.
            fputs(kUsage, stdout);
            return kExitPass;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" does not come here: it is taken as a game name.
            fputs(kUsage, stderr);
            return Fail("unknown option " + arg);
        } else if (options->game) {
            return Fail("only one game file, please (got \"" + std::string(options->game) + "\" and \"" + arg + "\")");
        } else {
            options->game = argv[i];
        }
    }
    if (!options->game) {
        fputs(kUsage, stderr);
        return Fail("no game file given");
    }
    // The default can only be chosen after the last argument, because --wav and --rate may come in
    // either order. An explicit 0 is not negative and stays 0, which is how the next line can tell
    // it from a missing --rate.
    if (options->soundRate < 0) options->soundRate = options->wavPath ? 48000 : 0;
    if (options->wavPath && options->soundRate == 0) return Fail("--wav needs sound, but --rate 0 turns it off");
    if (options->recordMoviePath && options->playMoviePath)
        return Fail("--record-movie and --play-movie cannot be used together");
    return -1;
}

// Set by SIGINT or SIGTERM: the run stops after the frame in progress and ends as usual.
volatile sig_atomic_t stopSignal = 0;

// A handler may interrupt the program anywhere, so it only stores into a volatile sig_atomic_t.
// Finishing the files and printing are left to main. A second signal merely replaces the number.
void StopOnSignal(int signal) {
    stopSignal = signal;
}

// The zeroed flags leave the handler installed after the first signal, so a repeated Ctrl-C does
// not kill the process while recordings are being finished. SA_RESTART is not set either, so a
// blocking system call may return early with EINTR.
void InstallStopSignals() {
    struct sigaction action = {};
    action.sa_handler = StopOnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// A trace cut short by a full disk is no trace: said, and the run fails.
bool CloseTrace(FILE* trace, const char* path) {
    // The stream is detached before it is closed, so that no later instruction is traced into a
    // closed file.
    SetCpuTrace(nullptr);
    // The error flag has to be read while the stream still exists. fclose can fail as well, since
    // it writes out the last buffered lines, and it stands on the left of && so that it runs
    // whatever ok says.
    bool ok = !ferror(trace);
    ok = fclose(trace) == 0 && ok;
    if (!ok) fprintf(stderr, "kestalune-headless: cannot write the trace file \"%s\"\n", path);
    return ok;
}

// The base directory comes first because mkdir makes one level at a time. The results are ignored:
// for a directory that already exists the call fails and leaves it as it is.
void MakeBaseDirectories() {
    const std::string& base = BaseDirectory();
    mkdir(base.c_str(), 0755);
    for (const char* sub : {"kls", "klm", "snaps", "gameinfo", "sav", "cheats"})
        mkdir((base + "/" + sub).c_str(), 0755);
}

// Goes through the read handler in force for the address, so the result follows the cartridge's
// current mapping. Reading a hardware register this way would run its handler too; the callers
// here keep to $0002-$0003 and $6000-$7FFF.
uint8_t Peek(uint16_t address) {
    return GetReadHandler(address)(address);
}

// The test's status once its signature is in place, or -1.
int TestStatus() {
    // Until the test has written these three bytes, $6000 may hold anything, and a leftover 0
    // would count as a pass. The -1 is below every real status, so the frame loop simply carries
    // on.
    if (Peek(0x6001) != 0xDE || Peek(0x6002) != 0xB0 || Peek(0x6003) != 0x61) return -1;
    return Peek(0x6000);
}

std::string TestText() {
    std::string text;
    // The text ends at a zero byte or with the last byte before $8000, so even unterminated memory
    // gives at most 8188 characters.
    for (uint16_t address = 0x6004; address < 0x8000; ++address) {
        uint8_t c = Peek(address);
        if (!c) break;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

// The 256 output colours as the palette unit last set them.
uint8_t outputPalette[256 * 3];

// The palette unit calls this through SetPaletteSink. Entry n takes bytes 3n to 3n + 2, so index
// 255 ends on byte 767, the last of the array, and an index outside 0-255 is dropped because it
// would write beyond it.
void StorePaletteEntry(int index, uint8_t red, uint8_t green, uint8_t blue) {
    if (index < 0 || index > 255) return;
    outputPalette[index * 3] = red;
    outputPalette[index * 3 + 1] = green;
    outputPalette[index * 3 + 2] = blue;
}

// The test ROMs' fonts put each ASCII character at the tile of the same number.
void PrintScreenText() {
    constexpr int kRows = 30, kColumns = 32;
    // The 30 rows of 32 tiles are the first 960 bytes of the nametable. The attribute bytes that
    // follow them are not printed.
    const uint8_t* nametable = Cart::cart.nametableSlots[0];
    if (!nametable) {
        printf("no nametable mapped at $2000\n");
        return;
    }
    for (int row = 0; row < kRows; ++row) {
        char line[kColumns + 1];
        for (int column = 0; column < kColumns; ++column) {
            uint8_t tile = nametable[row * kColumns + column];
            // Tile $41 prints as 'A', while $00 and $7F become '.'. Replacing tile 0 matters most:
            // copied as it is, it would end the string and cut the row short.
            line[column] = tile >= 0x20 && tile <= 0x7E ? static_cast<char>(tile) : '.';
        }
        line[kColumns] = 0;
        printf("%s\n", line);
    }
}

// The ending shared by a normal run and by a start that fails after LoadGame. The scripted cheats
// have to be dealt with while the game is still loaded, because they must not reach its cheat file
// when it is unloaded.
void CloseGame(const Options& options) {
    if (!options.cheats.empty()) SaveCheats(nullptr, true);
    UnloadGame();
}

// The host data of the scripted devices, as the desktop's input mapping keeps it.
struct DeviceData {
    // One record serves every pointer device, so two zappers, or a zapper and a shadow gun, follow
    // the same position and buttons.
    MouseRecord mouse{};
    uint32_t words[3] = {};  // port 1, port 2, expansion
    uint8_t keys[kKeyboardKeyCount] = {};
    BarcodeBlock barcode{};
};

// Gives each device the address of its host data. The frame loop later changes padWord and *data
// without plugging anything again, so both have to stay in place for as long as the core emulates.
void PlugDevices(const Options& options, uint32_t* padWord, DeviceData* data) {
    for (int port = 0; port < 2; ++port) {
        int kind = options.portKinds[port];
        // A port kind that none of the tests below matches, such as an empty port, is plugged with
        // a null block.
        void* block = nullptr;
        if (kind == kPortGamepad) block = padWord;
        if (kind == kPortZapper || kind == kPortArkanoid) block = &data->mouse;
        if (kind == kPortPowerPadA || kind == kPortPowerPadB) block = &data->words[port];
        SetPortDevice(port, kind, block, kind == kPortZapper);
    }
    int kind = options.expansionKind;
    // The expansion word is the starting choice and suits the devices fed by a plain number. The
    // tests below replace it for pointer devices, the keyboard and the barcode reader, and with
    // null for the two kinds that take no data here.
    void* block = &data->words[kDataExpansion];
    // This is also the last argument of SetExpansionDevice. The Arkanoid controller reads the same
    // mouse record but passes false, as it does on a pad port above.
    bool pointer = kind == kExpansionShadowGun || kind == kExpansionOekaKids;
    if (kind == kExpansionArkanoid || pointer) block = &data->mouse;
    if (kind == kExpansionKeyboard) block = data->keys;
    if (kind == kExpansionBarcode) block = &data->barcode;
    if (kind == kExpansionNone || kind == kExpansionFourPlayer) block = nullptr;
    SetExpansionDevice(kind, block, pointer);
}

// Events take effect before their frame and hold until the next of their kind.
void ApplyDeviceScript(const DeviceScript& script, long frame, DeviceData* data) {
    // Both lists are searched in full for every frame, so they need not be sorted. Of two mouse
    // events for the same frame, the later one in the list wins.
    for (const MouseEvent& event : script.mouse)
        if (event.frame == frame) data->mouse = {event.x, event.y, event.buttons};
    for (const DeviceDataEvent& event : script.data) {
        if (event.frame != frame) continue;
        if (event.kind == DeviceDataEvent::kWord) data->words[event.target] = event.word;
        if (event.kind == DeviceDataEvent::kKeys) {
            // An event names the complete set of held keys, so the old set is cleared first and a
            // key not named again is released. Key numbers start at 1: key 5 sets keys[4], and 0
            // or a number above kKeyboardKeyCount would fall outside the array.
            memset(data->keys, 0, sizeof data->keys);
            for (int key : event.keys) data->keys[key - 1] = 1;
        }
        if (event.kind == DeviceDataEvent::kBarcode) {
            // snprintf cuts a code that is too long for the block and still terminates it. The
            // ready flag goes up only after the text is in place.
            snprintf(data->barcode.text, sizeof data->barcode.text, "%s", event.barcode.c_str());
            data->barcode.ready = 1;
        }
    }
}

}  // namespace

// The order is fixed: arguments, core, game, devices, starting state or movie, frame loop,
// reports, and last the closing of the game. The reports read the machine's memory, so they have
// to come before CloseGame. After the loop a failure sets the result to kExitUsage and nothing
// takes it back, except that a stop signal has the final word.
int main(int argc, char** argv) {
    Options options;
    int status = ParseArguments(argc, argv, &options);
    if (status >= 0) return status;

    // Installed before the slow part of the start. A signal that arrives during loading is
    // remembered, and the frame loop then runs no frame at all.
    InstallStopSignals();
    FILE* trace = nullptr;
    if (options.tracePath) {
        // Opening with "w" empties an existing file, and it happens before the core starts, so a
        // bad path is reported early.
        trace = fopen(options.tracePath, "w");
        if (!trace)
            return Fail(std::string("cannot write the trace file \"") + options.tracePath + "\": " + strerror(errno));
    }

    if (!InitCore()) return Fail("cannot initialise the emulation core");
    SetBaseDirectory(DefaultBaseDirectory().c_str());
    MakeBaseDirectories();
    SetRegion(options.pal ? 1 : 0);
    SetSoundQuality(static_cast<int>(options.soundQuality));
    // LoadGame selects the palette, so the sink has to be in place first.
    SetPaletteSink(StorePaletteEntry);
    // Set ahead of LoadGame, so that the switch is already in force while the game is being
    // loaded.
    SetGameGenieEnabled(options.gameGenie ? 1 : 0);
    if (!LoadGame(options.game)) {
        ShutdownCore();
        return Fail(std::string("cannot load \"") + options.game + "\"");
    }
    // The run's cheats act from the first frame and are never saved into the game's cheat file.
    for (const CheatOption& cheat : options.cheats)
        AddCheat("scripted", cheat.address, cheat.value, cheat.compare, cheat.type);

    // As a sound device would: the rate once the game is in, then the recording at that rate.
    SetSoundRate(static_cast<int>(options.soundRate));
    // Recording starts before the first frame, so the file covers the run from frame 0.
    if (options.wavPath && !BeginWaveRecording(options.wavPath)) {
        CloseGame(options);
        ShutdownCore();
        return Fail(std::string("cannot record the sound to \"") + options.wavPath + "\"");
    }

    // Replaces the power-on registers with the values the nestest log starts from. A pending
    // interrupt would be taken ahead of the first instruction and lead away from $C000, so it is
    // cleared. The trace is attached only afterwards.
    if (options.nestest) {
        Cpu::cpu.pendingInterrupts = 0;
        Cpu::cpu.pc = 0xC000;
        Cpu::cpu.s = 0xFD;
        Cpu::cpu.p = 0x24;
        cycleTimestamp = 7;
    }
    if (trace) SetCpuTrace(trace);
    // Pad 1 on port 0 and pad 2 on port 1 both read the word: bytes 0-3 are pads 1-4.
    uint32_t padWord = 0;
    DeviceData deviceData;
    PlugDevices(options, &padWord, &deviceData);
    SetFourPlayerOff(options.noFourPlayer ? 1 : 0);

    // States and movies start once the game is set up: selecting the pads clears their counters.
    auto stop = [&](const std::string& message) {
        // Undoes the start in reverse: the files fed by the core are closed first, then the game,
        // then the core. The result of CloseTrace is not needed, since the run ends with status 2
        // anyway.
        if (trace) CloseTrace(trace, options.tracePath);
        if (options.wavPath) EndWaveRecording();
        CloseGame(options);
        ShutdownCore();
        return Fail(message);
    };
    // The state goes in before a movie starts, so a recording begins from the loaded machine
    // rather than from power-on.
    if (options.loadStatePath) {
        std::string reason;
        FILE* state = OpenRegularFile(options.loadStatePath, &reason);
        if (!state) return stop(std::string("cannot open the state \"") + options.loadStatePath + "\": " + reason);
        bool loaded = LoadStateFile(state);
        fclose(state);
        if (!loaded)
            return stop(std::string("cannot load the state \"") + options.loadStatePath +
                        "\": not a complete state file");
    }
    if (options.recordMoviePath && !StartMovieRecording(options.recordMoviePath))
        return stop(std::string("cannot record the movie \"") + options.recordMoviePath + "\"");
    if (options.playMoviePath && !StartMoviePlayback(options.playMoviePath))
        return stop(std::string("cannot play the movie \"") + options.playMoviePath + "\"");

    // Written through a temporary file, so a failed save leaves an older file as it was.
    bool stateSaved = false;
    auto saveStateIfDue = [&](long framesRun) {
        // Returns true when nothing is due, so callers treat false as a failure. The mark is set
        // before the attempt: a failed save is neither tried again nor reported a second time as
        // never reached. It also stops a second save when --frames 0 makes the calls before and
        // after the loop both pass 0.
        if (framesRun != options.saveStateAfter || stateSaved) return true;
        stateSaved = true;
        if (GameGenieState() == 1) {
            fprintf(stderr, "kestalune-headless: cannot save the state while the Game Genie code screen runs\n");
            return false;
        }
        AtomicFile out(options.saveStatePath);
        // Commit is reached only when the stream opened, took the whole state and shows no error;
        // any earlier failure leaves the && chain before the target file is replaced.
        if (out.IsOpen() && SaveStateFile(out.Stream()) && !out.Failed() && out.Commit()) return true;
        fprintf(stderr, "kestalune-headless: cannot save the state to \"%s\": %s\n", options.saveStatePath.c_str(),
                out.FailureReason().c_str());
        return false;
    };

    // A test run starts out as having hit the frame limit, so running out of frames needs no code
    // of its own; only a final status, a jam or a failure changes it.
    int result = options.testRom ? kExitFrameLimit : kExitPass;
    // The picture is copied only when something will use it after the loop, which spares a plain
    // or --bench run that work in every frame.
    bool keepPicture = options.frameCrc || options.pngPath;
    std::vector<uint8_t> lastPicture;
    bool drewFrame = false;
    bool jammed = false;
    int resetCountdown = -1;
    // After a reset the status stays $81 until the test has started again: one press per request.
    bool resetPressed = false;
    long frame = 0;
    // clock() counts processor time and steady_clock elapsed time. Both start here, so loading the
    // game does not count in the --bench figures.
    clock_t cpuStart = clock();
    auto wallStart = std::chrono::steady_clock::now();
    if (!saveStateIfDue(0)) result = kExitUsage;
    bool traceFailed = false;
    bool movieEndShown = false;
    // The signal is looked at between frames only, so a frame that has begun is always finished.
    for (; frame < options.frames && !stopSignal; ++frame) {
        // At the top of pass N exactly N frames have run. Saving comes before the reset, input and
        // disk commands of frame N, so none of them is in the state. Pass 0 is left out because
        // that save was made before the loop.
        if (frame > 0 && !saveStateIfDue(frame)) result = kExitUsage;
        if (frame == options.resetAt) ResetMachine();
        // The word is replaced as a whole, so a button is released in the first frame that no
        // longer holds it. Pads, devices and disk commands are all set before EmulateFrame, which
        // makes them count for this frame.
        padWord = PadButtonsAt(options.presses, frame);
        ApplyDeviceScript(options.devices, frame, &deviceData);
        for (const DiskEvent& event : options.disk.events)
            if (event.frame == frame) ExecuteCommand(event.command);
        EmulatedFrameResult emulated = EmulateFrame(0);
        // A frame may come without a picture; the copy of the last one drawn then stays.
        if (emulated.picture) {
            drewFrame = true;
            if (keepPicture) lastPicture.assign(emulated.picture, emulated.picture + kFrameBytes);
        }
        // The frame number has not been raised yet, so it equals the frames before this one: an
        // end noticed in frame 120 means frames 0 to 119 came from the movie. The flag keeps the
        // line from being printed again in later frames.
        if (options.playMoviePath && !MoviePlaying() && !movieEndShown) {
            // Its end mark was due in this frame: every frame before it came from the movie.
            printf("movie played for %ld frames\n", frame);
            movieEndShown = true;
        }
        // Looking after every frame ends the run soon after the disk fills up. break skips the
        // loop's own increment, so the frame just run is counted by hand, here and in the other
        // two early exits.
        if (trace && ferror(trace)) {
            ++frame;
            traceFailed = true;
            break;
        }
        // Tested before the result protocol, so a jammed test ends as a jam and not with whatever
        // status it left in memory.
        if (Cpu::cpu.jammed) {
            // nestest's automated run ends with an RTS into zero page, whose bytes soon jam.
            ++frame;
            jammed = true;
            if (!options.nestest) result = kExitUsage;
            break;
        }
        if (!options.testRom) continue;
        // Status $80 means running, $81 asks for a reset, and lower values are final. If $81 is
        // first seen after frame 100, the countdown is set to 10 and drops to 9 in the same pass;
        // it reaches 0 after frame 109 and -1 after frame 110, where reset is pressed. That is ten
        // frames of waiting, about 167 ms at 60 frames a second.
        int testStatus = TestStatus();
        if (testStatus != 0x81) resetPressed = false;
        if (testStatus == 0x81 && resetCountdown < 0 && !resetPressed) resetCountdown = kResetDelayFrames;
        if (resetCountdown >= 0 && --resetCountdown < 0) {
            ResetMachine();
            // Blocks a new countdown until a status other than $81 has been seen. Without it the
            // old $81 would start another ten-frame wait and reset the test again.
            resetPressed = true;
            continue;
        }
        // A missing signature gives -1 and keeps the run going. Any final value but 0 is a
        // failure: status 3 exits with 1, and the code itself is printed further down.
        if (testStatus >= 0 && testStatus < 0x80) {
            ++frame;
            result = testStatus == 0 ? kExitPass : kExitFail;
            break;
        }
    }
    // Covers a save due exactly at the end. With --frames 60 and FILE@60 the last check inside the
    // loop is for 59, and only this call sees 60.
    if (!saveStateIfDue(frame)) result = kExitUsage;
    // The run can end early through a jam, a finished test, a trace error or a signal, or N may
    // simply be larger than --frames.
    if (options.saveStateAfter >= 0 && !stateSaved) {
        fprintf(stderr, "kestalune-headless: the run ended after %ld frames, before the state save after %ld\n", frame,
                options.saveStateAfter);
        result = kExitUsage;
    }
    if (options.recordMoviePath && !StopMovieRecording()) {
        fprintf(stderr, "kestalune-headless: cannot write the movie \"%s\"\n", options.recordMoviePath);
        result = kExitUsage;
    }
    if (options.playMoviePath) StopMoviePlayback();
    // Both times are taken before the trace is closed and the reports are printed.
    double cpuSeconds = static_cast<double>(clock() - cpuStart) / CLOCKS_PER_SEC;
    double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

    // CloseTrace stands first in the ||, so the stream is closed even when traceFailed already
    // decides the result.
    if (trace && (!CloseTrace(trace, options.tracePath) || traceFailed)) result = kExitUsage;
    if (options.testRom) {
        std::string text = TestText();
        if (!text.empty()) printf("%s%s", text.c_str(), text.back() == '\n' ? "" : "\n");
        // The mask turns the -1 of a missing signature into $FF, so the status still prints as two
        // digits.
        if (jammed)
            printf("test stopped by the jammed CPU (status $%02X)\n", TestStatus() & 0xFF);
        else if (result == kExitFrameLimit)
            printf("test did not finish within %ld frames (status $%02X)\n", options.frames, TestStatus() & 0xFF);
        else
            printf("result code %d\n", TestStatus());
    }
    if (options.nestest) printf("nestest results $02=%02X $03=%02X\n", Peek(0x0002), Peek(0x0003));
    if (options.frameCrc) {
        // Without a drawn frame lastPicture is empty, and crc32 would read kFrameBytes from
        // nothing. The inner crc32 call with Z_NULL returns zlib's starting value.
        if (drewFrame)
            printf("frame crc32 %08x\n",
                   static_cast<unsigned>(crc32(crc32(0, Z_NULL, 0), lastPicture.data(), kFrameBytes)));
        else
            printf("no frame drawn\n");
    }
    if (options.screenText) PrintScreenText();
    // The file combines the last picture's colour indices with outputPalette as it stands at the
    // end of the run, so a palette change after that picture shows in the PNG.
    if (options.pngPath) {
        if (!drewFrame) {
            fprintf(stderr, "kestalune-headless: no frame was drawn, so there is no picture for \"%s\"\n",
                    options.pngPath);
            result = kExitUsage;
        } else if (std::string reason; !WriteIndexedPng(options.pngPath, lastPicture.data(), kFrameWidth, kFrameHeight,
                                                        kFrameWidth, outputPalette, &reason)) {
            fprintf(stderr, "kestalune-headless: cannot write the picture \"%s\": %s\n", options.pngPath,
                    reason.c_str());
            result = kExitUsage;
        }
    }
    // For nestest the jam is an expected ending and goes to stdout with the results; otherwise it
    // is an error on stderr. The frame was already counted when the loop broke off, so a jam in
    // the very first frame is reported as frame 1.
    if (jammed && options.nestest)
        printf("the CPU jammed on a halt opcode at $%04X in frame %ld\n", Cpu::cpu.pc, frame);
    else if (jammed)
        fprintf(stderr, "kestalune-headless: the CPU jammed on a halt opcode at $%04X in frame %ld\n", Cpu::cpu.pc,
                frame);
    // Uses the frames really run, not the number asked for: 600 frames in 2 seconds give 300.0.
    // The test for zero keeps an elapsed time too short to measure from dividing by zero.
    if (options.bench) {
        printf("frames %ld\nseconds %.3f (cpu %.3f)\nframes per second %.1f\n", frame, wallSeconds, cpuSeconds,
               wallSeconds > 0 ? frame / wallSeconds : 0.0);
    }
    if (options.wavPath && !EndWaveRecording()) {
        fprintf(stderr, "kestalune-headless: cannot write the sound recording \"%s\"\n", options.wavPath);
        result = kExitUsage;
    }
    // The battery save happens here; its writer prints what failed.
    long failedSaves = SaveFailureCount();
    CloseGame(options);
    ShutdownCore();
    // The counter runs on, so only a difference across CloseGame shows that this save failed; an
    // earlier failure is not counted again.
    if (SaveFailureCount() != failedSaves) {
        fprintf(stderr, "kestalune-headless: the game's battery save could not be written\n");
        result = kExitUsage;
    }
    // Comes last so that it overrides every other result: SIGINT, number 2, exits with 130 and
    // SIGTERM, number 15, with 143. By now the recordings and the battery save have been dealt
    // with as in any other run.
    if (stopSignal) {
        fprintf(stderr, "kestalune-headless: stopped by signal %d after %ld frames\n", static_cast<int>(stopSignal),
                frame);
        result = 128 + stopSignal;
    }
    return result;
}
