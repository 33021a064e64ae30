// kestalune: the desktop program. Options, then one game file.
#include <SDL.h>
#include <libintl.h>
#include <signal.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/machine.h"
#include "core/palette.h"
#include "drivers/host/config.h"
#include "drivers/host/input.h"
#include "drivers/host/main_loop.h"
#include "drivers/host/options.h"
#include "drivers/host/palette_store.h"
#include "drivers/host/session.h"
#include "drivers/host/setting_checks.h"
#include "drivers/host/settings.h"
#include "drivers/host/startup.h"
#include "drivers/host/video.h"
#include "features/overlay.h"
#include "media/fds.h"
#include "media/game_path.h"

using FrontEnd::frontEnd;

namespace {

// SDL falls back to a driver that draws nowhere when it finds no display; running on it is only
// right when it was asked for by name.
const char* HeadlessVideoDriver() {
    static char name[64];
    if (!SDL_VideoDriverName(name, sizeof name)) return nullptr;
    if (strcmp(name, "offscreen") != 0 && strcmp(name, "dummy") != 0) return nullptr;
    const char* asked = getenv("SDL_VIDEODRIVER");
    return asked && strcmp(asked, name) == 0 ? nullptr : name;
}

constexpr const char* kVersion = "0.1.1";

volatile sig_atomic_t quitSignalled = 0;

// A terminal's Ctrl+C or a SIGTERM ends the program the way closing the window does: the game is
// closed after the frame in progress and the settings are written.
void QuitOnSignal(int) {
    quitSignalled = 1;
    RequestQuit();
}

void InstallQuitSignals() {
    struct sigaction action = {};
    action.sa_handler = QuitOnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// A game that cannot start for want of a file the player supplies (the Disk System's BIOS): the
// message also in a window, until it is closed, a key is pressed or a signal asks to quit.
void ShowProblemScreen(const std::string& text) {
    constexpr uint8_t kBackground = 0, kTextColour = 1;  // overlay colours: black, light yellow
    constexpr int kTextTop = 24;                         // below the lines a television hides
    InstallOverlayColours();
    if (!StartVideo("Kestalune")) return;
    std::vector<uint8_t> picture(kFrameBytes, kBackground);
    DrawTextBlock(picture.data(), kTextTop, text, kTextColour);
    PresentFrame(picture.data());
    bool done = false;
    while (!done && !quitSignalled) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT || event.type == SDL_KEYDOWN)
                done = true;
            else if (event.type == SDL_VIDEOEXPOSE)
                PresentFrame(picture.data());
        }
        SDL_Delay(50);
    }
    StopVideo();
}

}  // namespace

int main(int argc, char** argv) {
    if (AsksForHelp(argc, argv)) {
        fputs(HelpText(argc > 0 ? argv[0] : "kestalune").c_str(), stdout);
        return 0;
    }
    std::string baseDirectory, error;
    const char* home = getenv("HOME");
    std::string executable = home && *home ? std::string() : ExecutablePath();
    if (!ChooseBaseDirectory(home, executable, &baseDirectory, &error)) {
        PrintError("%s", error.c_str());
        return -1;
    }
    if (!(home && *home)) PrintMessage("%s\n", baseDirectory.c_str());

    setlocale(LC_ALL, "");
    bindtextdomain("kestalune", baseDirectory.c_str());
    bind_textdomain_codeset("kestalune", "UTF-8");
    textdomain("kestalune");

    if (!InitCore()) return -1;
    PrintMessage(Translate("Starting Kestalune %s\n"), kVersion);
    ChangeLogIndent(1);
    // LoadGame selects the palette, so the store has to listen from the start.
    SetPaletteSink(SetPaletteEntry);

    if (SDL_Init(SDL_INIT_VIDEO) == -1) {
        PrintMessage(Translate("Could not initialize SDL: %s.\n"), SDL_GetError());
        ShutdownCore();
        return -1;
    }
    bool openGlAvailable = SDL_GL_LoadLibrary(nullptr) == 0;
    SetOpenGlAvailable(openGlAvailable);
    InstallQuitSignals();

    ResetSettings();
    SettingValues defaults = CaptureSettings();
    SetBaseDirectory(baseDirectory.c_str());
    SetSessionBaseDirectory(baseDirectory);
    MakeBaseDirectories(baseDirectory);

    NtscColour ntsc = GetNtscColour();
    frontEnd.ntscTint = ntsc.tint;
    frontEnd.ntscHue = ntsc.hue;
    ReadConfiguration(baseDirectory);
    const char* gamePath = argc >= 2 ? argv[argc - 1] : nullptr;
    CheckKeptSettings(defaults, openGlAvailable, gamePath);
    SettingValues kept = CaptureSettings();
    UseConfiguredInputKinds();

    if (argc < 2) {
        if (argc == 1) PrintMessage("%s", UsageText(argv[0]).c_str());
        SDL_Quit();
        ShutdownCore();
        return -1;
    }
    if (const char* driver = HeadlessVideoDriver()) {
        PrintMessage(Translate("No display to open a window on (SDL chose its \"%s\" video driver). Run it on a "
                               "desktop, or with DISPLAY naming an X display.\n"),
                     driver);
        SDL_Quit();
        ShutdownCore();
        return -1;
    }
    CommandLineReport report = ApplyCommandLine(argc, argv);
    CheckGivenSettings(kept, report, openGlAvailable, gamePath);
    std::string keptLine = KeptSettingsLine(defaults, kept, report);
    if (!keptLine.empty()) PrintMessage("%s", keptLine.c_str());

    ApplySettings();
    SetNtscColour(frontEnd.ntscColour, frontEnd.ntscTint, frontEnd.ntscHue);
    if (frontEnd.customPalette && *frontEnd.customPalette) LoadCustomPalette(frontEnd.customPalette);

    if (!OpenGame(argv[argc - 1])) {
        if (!FdsBiosProblem().empty()) ShowProblemScreen(FdsBiosProblem());
        ShutdownDrivers();
        SDL_Quit();
        ShutdownCore();
        return -1;
    }

    RunMainLoop();
    FinishThreads();
    CloseGame();
    WriteConfiguration(baseDirectory);
    ShutdownDrivers();
    ShutdownCore();
    SDL_Quit();
    return 0;
}
