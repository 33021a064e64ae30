// The desktop program end to end, in a real window on a virtual X server: it shows the game's
// picture at the configured scale, ends cleanly on SIGTERM (which it takes as closing the
// window), and writes its configuration, which the next start reads.
//
// Needs Xvfb, xwininfo and xwd (Debian: xvfb, x11-utils, x11-apps), xdotool for the keyboard test, and
// libpng; skips, saying which is missing, without them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef KESTALUNE_HAVE_LIBPNG
#include <png.h>
#endif

#include "core/machine.h"
#include "features/overlay.h"
#include "loader_formats.h"
#include "test_support.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using test_support::TemporaryDirectory;

const char kRom[] = "sprite_hit_tests_2005.10.05/01.basics.nes";  // a still screen once it has passed
const char kCaption[] = "01.basics";
constexpr int kNtscFirstLine = 8;

bool OnPath(const std::string& program) {
    const char* path = getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

std::vector<std::string> Environment(const std::vector<std::string>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& override : overrides) replaced |= override.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced) result.push_back(text);
    }
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts a program with its output going to logPath (or nowhere); -1 on failure.
pid_t Spawn(std::vector<std::string> arguments, std::vector<std::string> environment, const std::string& logPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = logPath.empty() ? "/dev/null" : logPath;
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status, or -1 when the program is still running after the timeout (it is then killed).
int WaitForExit(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(50ms);
    }
}

int RunProgram(std::vector<std::string> arguments, std::vector<std::string> environment, const std::string& logPath) {
    pid_t pid = Spawn(std::move(arguments), std::move(environment), logPath);
    return pid < 0 ? -1 : WaitForExit(pid, 60s);
}

std::string ReadText(const std::string& path) {
    std::vector<uint8_t> bytes = test_support::ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// A virtual X server on a display number it picks itself. It must not reset when its last client
// goes: the program closes its X connection whenever it switches the video mode, and a reset in
// that moment takes the new window with it.
class VirtualScreen {
  public:
    VirtualScreen() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                      "-noreset"},
                     Environment({}), "");
        close(fds[1]);
        std::string number;
        pollfd waiting = {fds[0], POLLIN, 0};
        while (pid_ > 0 && poll(&waiting, 1, 10000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number.push_back(c);
        }
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~VirtualScreen() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            WaitForExit(pid_, 5s);
        }
    }
    const std::string& Display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB
    uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

int Shift(uint32_t mask) {
    int shift = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++shift;
    return shift;
}

// An X window dump of a true-colour window with 32 or 24 bits a pixel.
bool ReadXwd(const std::string& path, Picture* picture, std::string* why) {
    std::vector<uint8_t> file = test_support::ReadWholeFile(path);
    if (file.size() < 100) return *why = "short dump", false;
    uint32_t header[25];
    for (int i = 0; i < 25; ++i) header[i] = BigEndian32(file.data() + 4 * i);
    uint32_t headerSize = header[0], width = header[4], height = header[5], byteOrder = header[7];
    uint32_t bitsPerPixel = header[11], bytesPerLine = header[12];
    uint32_t redMask = header[14], greenMask = header[15], blueMask = header[16], colours = header[19];
    if (bitsPerPixel != 32 && bitsPerPixel != 24) return *why = "bits per pixel " + std::to_string(bitsPerPixel), false;
    size_t start = headerSize + size_t{colours} * 12;
    if (start + size_t{bytesPerLine} * height > file.size()) return *why = "cut dump", false;
    picture->width = static_cast<int>(width);
    picture->height = static_cast<int>(height);
    picture->rgb.resize(size_t{width} * height);
    int bytes = static_cast<int>(bitsPerPixel / 8);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = file.data() + start + size_t{y} * bytesPerLine + size_t{x} * bytes;
            uint32_t value = 0;
            for (int b = 0; b < bytes; ++b) value |= uint32_t(p[b]) << (8 * (byteOrder == 0 ? b : bytes - 1 - b));
            uint32_t r = (value & redMask) >> Shift(redMask), g = (value & greenMask) >> Shift(greenMask),
                     bl = (value & blueMask) >> Shift(blueMask);
            picture->rgb[size_t{y} * width + x] = (r << 16) | (g << 8) | bl;
        }
    }
    return true;
}

#ifdef KESTALUNE_HAVE_LIBPNG
bool ReadPng(const std::string& path, Picture* picture) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return false;
    picture->width = static_cast<int>(image.width);
    picture->height = static_cast<int>(image.height);
    picture->rgb.resize(pixels.size() / 3);
    for (size_t i = 0; i < picture->rgb.size(); ++i)
        picture->rgb[i] = (uint32_t(pixels[3 * i]) << 16) | (pixels[3 * i + 1] << 8) | pixels[3 * i + 2];
    return true;
}
#endif

struct Comparison {
    long pixels = 0;
    long mismatched = 0;
    long flatPixels = 0;  // whose source texel has the same colour all around it
    long flatMismatched = 0;
    long brightWindow = 0, brightExpected = 0;
};

bool Bright(uint32_t rgb) {
    return ((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF) > 3 * 128;
}

// Each window pixel against the texel under its centre in the reference picture.
Comparison Compare(const Picture& window, const Picture& reference, int firstLine, int lineCount) {
    Comparison result;
    for (int y = 0; y < window.height; ++y) {
        int sourceY = firstLine + static_cast<int>((y + 0.5) * lineCount / window.height);
        for (int x = 0; x < window.width; ++x) {
            int sourceX = static_cast<int>((x + 0.5) * reference.width / window.width);
            uint32_t want = reference.At(sourceX, sourceY);
            uint32_t got = window.At(x, y);
            ++result.pixels;
            result.mismatched += got != want;
            result.brightWindow += Bright(got);
            result.brightExpected += Bright(want);
            bool flat = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int nx = std::clamp(sourceX + dx, 0, reference.width - 1);
                    int ny = std::clamp(sourceY + dy, 0, reference.height - 1);
                    flat &= reference.At(nx, ny) == want;
                }
            if (flat) {
                ++result.flatPixels;
                result.flatMismatched += got != want;
            }
        }
    }
    return result;
}

class DesktopWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xwd", "xwininfo"})
            if (!OnPath(tool))
                GTEST_SKIP() << tool << " is not installed (Debian: xvfb, x11-apps, x11-utils): no window test";
#ifndef KESTALUNE_HAVE_LIBPNG
        GTEST_SKIP() << "libpng is not installed (Debian: libpng-dev): no window test";
#endif
        std::string roms = test_support::TestRomsDirectory();
        if (roms.empty()) GTEST_SKIP() << "public test ROM folder ../shared/testroms not found";
        rom_ = roms + "/" + kRom;
        if (!std::filesystem::exists(rom_)) GTEST_SKIP() << rom_ << " not found";
        ASSERT_FALSE(screen_.Display().empty()) << "Xvfb did not start";
#ifdef KESTALUNE_HAVE_LIBPNG
        std::string png = work_.File("reference.png");
        ASSERT_EQ(RunProgram({KESTALUNE_HEADLESS, "--frames", "180", "--png", png, rom_}, Environment({}), ""), 0);
        ASSERT_TRUE(ReadPng(png, &reference_));
        ASSERT_EQ(reference_.width, 256);
        ASSERT_EQ(reference_.height, 240);
#endif
    }

    // Runs the program on the ROM with a home folder, waits for its window and for the still
    // screen, takes the window's picture, then asks it to quit. Returns the program's exit status.
    int RunAndCapture(const std::string& home, std::vector<std::string> options, Picture* window) {
        std::vector<std::string> arguments = {KESTALUNE_DESKTOP};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(rom_);
        std::vector<std::string> environment = DesktopEnvironment(home);
        log_ = work_.File("kestalune-" + std::to_string(++runs_) + ".log");
        pid_t pid = Spawn(arguments, environment, log_);
        EXPECT_GT(pid, 0);
        if (pid <= 0) return -1;

        std::string id;
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (id.empty() && std::chrono::steady_clock::now() < deadline) {
            std::string info = work_.File("xwininfo.txt");
            if (RunProgram({"xwininfo", "-display", screen_.Display(), "-name", kCaption}, Environment({}), info) ==
                0) {
                std::string text = ReadText(info);
                size_t at = text.find("Window id: ");
                if (at != std::string::npos) id = text.substr(at + 11, text.find(' ', at + 11) - at - 11);
            }
            if (id.empty()) std::this_thread::sleep_for(100ms);
        }
        EXPECT_FALSE(id.empty()) << "no window named " << kCaption << "\n" << ReadText(log_);
        if (!id.empty()) {
            // The test ROM stands still from its 45th frame on. A loaded machine may take longer to
            // get there, so the picture is taken again until it shows the ROM's text.
            std::this_thread::sleep_for(2s);
            auto last = std::chrono::steady_clock::now() + 20s;
            std::string dump = work_.File("window.xwd");
            std::string why;
            for (;;) {
                bool taken = RunProgram({"xwd", "-display", screen_.Display(), "-id", id, "-silent", "-out", dump},
                                        Environment({}), "") == 0 &&
                             ReadXwd(dump, window, &why);
                if (taken && ShowsTheText(*window)) break;
                if (std::chrono::steady_clock::now() > last) {
                    EXPECT_TRUE(taken) << why;
                    break;
                }
                std::this_thread::sleep_for(500ms);
            }
        }
        kill(pid, SIGTERM);
        return WaitForExit(pid, 20s);
    }

    // About as many bright pixels as the reference has, scaled to the window.
    bool ShowsTheText(const Picture& window) const {
        if (window.width <= 0 || window.height <= 0) return false;
        Comparison c = Compare(window, reference_, kNtscFirstLine, 224);
        return c.brightExpected > 0 && std::abs(double(c.brightWindow) / c.brightExpected - 1.0) < 0.3;
    }

    std::vector<std::string> DesktopEnvironment(const std::string& home) const {
        // The system libraries (SDL2, D-Bus, the unloaded GL driver) keep a few allocations to the
        // end that cannot be suppressed by name; the front end's own code is leak-checked by the unit tests.
        return Environment(
            {"DISPLAY=" + screen_.Display(), "HOME=" + home, "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"});
    }

    void ExpectFilesWritten(const std::string& home) {
        std::string base = home + "/.kestalune";
        EXPECT_TRUE(std::filesystem::is_regular_file(base + "/kestalune.cfg"));
        EXPECT_FALSE(std::filesystem::exists(base + "/kestalune.cfg.tmp"));
        for (const char* sub : {"kls", "klm", "snaps", "gameinfo", "sav", "cheats"})
            EXPECT_TRUE(std::filesystem::is_directory(base + "/" + sub)) << sub;
    }

    TemporaryDirectory work_;
    VirtualScreen screen_;
    std::string rom_;
    std::string log_;
    int runs_ = 0;
    Picture reference_;
};

TEST_F(DesktopWindowTest, DefaultWindowShowsTheGameAtTwoAndAHalfByTwo) {
    std::string home = work_.File("home");
    std::filesystem::create_directories(home);
    Picture window;
    ASSERT_EQ(RunAndCapture(home, {}, &window), 0) << ReadText(log_);
    ExpectFilesWritten(home);
    ASSERT_EQ(window.width, 640);
    ASSERT_EQ(window.height, 448);
    // Bilinear filtering blends the edges; inside areas of one colour the picture is exact.
    Comparison c = Compare(window, reference_, kNtscFirstLine, 224);
    EXPECT_GT(c.flatPixels, c.pixels / 2);
    EXPECT_LE(c.flatMismatched, c.flatPixels / 1000) << c.flatMismatched << " of " << c.flatPixels;
    ASSERT_GT(c.brightExpected, 0);
    EXPECT_NEAR(double(c.brightWindow) / c.brightExpected, 1.0, 0.3);
}

TEST_F(DesktopWindowTest, OpenGlWithoutFilteringMatchesPixelForPixel) {
    std::string home = work_.File("home");
    std::filesystem::create_directories(home);
    Picture window;
    ASSERT_EQ(RunAndCapture(home, {"-openglip", "0"}, &window), 0) << ReadText(log_);
    ASSERT_EQ(window.width, 640);
    ASSERT_EQ(window.height, 448);
    Comparison c = Compare(window, reference_, kNtscFirstLine, 224);
    // Texel centres that fall exactly between two columns may go either way.
    EXPECT_LE(c.mismatched, c.pixels / 500) << c.mismatched << " of " << c.pixels;
    EXPECT_GT(c.brightWindow, 0);
}

TEST_F(DesktopWindowTest, SurfaceWithoutOpenGlAndOptionsThatPersist) {
    std::string home = work_.File("home");
    std::filesystem::create_directories(home);
    Picture window;
    // Without OpenGL the scales are whole numbers: 2.5 x 3 becomes 2 x 3.
    ASSERT_EQ(RunAndCapture(home, {"-opengl", "0", "-yscale", "3"}, &window), 0) << ReadText(log_);
    ExpectFilesWritten(home);
    ASSERT_EQ(window.width, 512);
    ASSERT_EQ(window.height, 672);
    Comparison c = Compare(window, reference_, kNtscFirstLine, 224);
    EXPECT_EQ(c.mismatched, 0);
    EXPECT_GT(c.brightWindow, 0);

    // The next start, without options, takes them from the configuration file.
    Picture again;
    ASSERT_EQ(RunAndCapture(home, {}, &again), 0) << ReadText(log_);
    ASSERT_EQ(again.width, 512);
    ASSERT_EQ(again.height, 672);
    EXPECT_EQ(Compare(again, reference_, kNtscFirstLine, 224).mismatched, 0);
}

TEST_F(DesktopWindowTest, MissingGameEndsWithFailure) {
    std::string home = work_.File("home");
    std::filesystem::create_directories(home);
    int status = RunProgram({KESTALUNE_DESKTOP, work_.File("no-such-game.nes")}, DesktopEnvironment(home),
                            work_.File("missing.log"));
    EXPECT_EQ(status, 255) << ReadText(work_.File("missing.log"));
    EXPECT_TRUE(std::filesystem::is_regular_file(home + "/.kestalune/kestalune.cfg"));
}

TEST_F(DesktopWindowTest, NoArgumentsPrintsTheUsage) {
    std::string home = work_.File("home");
    std::filesystem::create_directories(home);
    std::string log = work_.File("usage.log");
    EXPECT_EQ(RunProgram({KESTALUNE_DESKTOP}, DesktopEnvironment(home), log), 255);
    std::string text = ReadText(log);
    EXPECT_NE(text.find("No command-line arguments specified."), std::string::npos) << text;
    EXPECT_NE(text.find("Usage: " KESTALUNE_DESKTOP " [OPTION]... [FILE]"), std::string::npos) << text;
}

// A value refused at start is never kept: the window opens at once, and the next start without
// options opens it too and names the settings it kept.
TEST_F(DesktopWindowTest, ARefusedValueDoesNotLockTheProgramOut) {
    std::string home = work_.File("home");
    std::filesystem::create_directories(home);
    Picture window;
    ASSERT_EQ(RunAndCapture(home, {"-xscale", "0", "-snapname", "1", "-bogus"}, &window), 0) << ReadText(log_);
    std::string first = ReadText(log_);
    EXPECT_NE(first.find("Option -xscale 0 is out of range (0.1 to 64); 2.5 is used."), std::string::npos) << first;
    EXPECT_NE(first.find("Unknown option \"-bogus\"; it is ignored."), std::string::npos) << first;
    EXPECT_EQ(window.width, 640);
    EXPECT_EQ(window.height, 448);

    Picture again;
    ASSERT_EQ(RunAndCapture(home, {}, &again), 0) << ReadText(log_);
    std::string second = ReadText(log_);
    EXPECT_EQ(second.find("out of range"), std::string::npos) << second;
    EXPECT_NE(second.find("Kept settings in force: -snapname 1"), std::string::npos) << second;
    EXPECT_EQ(again.width, 640);
    EXPECT_EQ(again.height, 448);
}

// A bad value already in the file (written by hand, or by an older program) falls back to its
// default with a message naming the option, and the program starts.
TEST_F(DesktopWindowTest, ABadValueInTheFileFallsBackToItsDefault) {
    std::string home = work_.File("home");
    std::filesystem::create_directories(home + "/.kestalune");
    std::vector<uint8_t> record = {'_', 'x', 's', 'c', 'a', 'l', 'e', 0, 8, 0, 0, 0};
    double zero = 0;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&zero);
    record.insert(record.end(), bytes, bytes + sizeof zero);
    test_support::WriteWholeFile(home + "/.kestalune/kestalune.cfg", record);
    Picture window;
    ASSERT_EQ(RunAndCapture(home, {}, &window), 0) << ReadText(log_);
    std::string text = ReadText(log_);
    EXPECT_NE(text.find("The kept setting -xscale 0 is out of range (0.1 to 64); 2.5 is used."), std::string::npos)
        << text;
    EXPECT_EQ(window.width, 640);
    EXPECT_EQ(window.height, 448);
}

// Neither of these needs a display.
TEST(DesktopProgramTest, HelpListsEveryOptionAndEndsWithSuccess) {
    TemporaryDirectory work;
    for (const char* word : {"--help", "-h"}) {
        SCOPED_TRACE(word);
        std::string log = work.File("help.log");
        ASSERT_EQ(RunProgram({KESTALUNE_DESKTOP, word}, Environment({"HOME=" + work.File("home")}), log), 0);
        std::string text = ReadText(log);
        for (const char* option :
             {"-soundbufsize", "-soundrate",   "-soundq",    "-frameskip",  "-ffspeed",   "-sound",     "-soundvol",
              "-cpalette",     "-soundrecord", "-ntsccol",   "-pal",        "-autosave",  "-gg",        "-no8lim",
              "-snapname",     "-nofs",        "-clipsides", "-nothrottle", "-slstart",   "-slend",     "-slstartp",
              "-slendp",       "-inputcfg",    "-fcexp",     "-input1",     "-input2",    "-ckconfig",  "-opengl",
              "-openglip",     "-stretchx",    "-stretchy",  "-special",    "-specialfs", "-doublebuf", "-bpp",
              "-xscale",       "-yscale",      "-efx",       "-xscalefs",   "-yscalefs",  "-efxfs",     "-xres",
              "-yres",         "-fs",          "-fnscan"})
            EXPECT_NE(text.find(std::string("\n  ") + option + " "), std::string::npos) << option << "\n" << text;
        EXPECT_FALSE(std::filesystem::exists(work.File("home/.kestalune/kestalune.cfg"))) << "help writes nothing";
    }
}

TEST(DesktopProgramTest, WithoutADisplayItSaysSoAndFails) {
    TemporaryDirectory work;
    std::vector<std::string> environment;
    for (std::string entry :
         Environment({"HOME=" + work.File("home"), "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"}))
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
            entry.rfind("SDL_VIDEODRIVER=", 0) != 0)
            environment.push_back(entry);
    std::string log = work.File("nodisplay.log");
    EXPECT_EQ(RunProgram({KESTALUNE_DESKTOP, KESTALUNE_TESTROM_DIR "/demo.nes"}, environment, log), 255);
    std::string text = ReadText(log);
    EXPECT_NE(text.find("No display to open a window on"), std::string::npos) << text;
}

// Starts that fail before any window: the desktop prints the core's messages with their reasons,
// reports a base folder it cannot make, and skips FIFOs where its settings and palette would be.
// Only Xvfb is needed.
class DesktopErrorsTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (Debian: xvfb): no desktop start test";
        ASSERT_FALSE(screen_.Display().empty()) << "Xvfb did not start";
        home_ = work_.File("home");
        std::filesystem::create_directories(home_);
    }
    // The exit status (-1 when it had to be killed after a minute) and everything printed.
    int Run(std::vector<std::string> arguments, std::string* output) {
        arguments.insert(arguments.begin(), KESTALUNE_DESKTOP);
        std::string log = work_.File("run-" + std::to_string(++runs_) + ".log");
        int status = RunProgram(arguments,
                                Environment({"DISPLAY=" + screen_.Display(), "HOME=" + home_, "SDL_AUDIODRIVER=dummy",
                                             "ASAN_OPTIONS=detect_leaks=0"}),
                                log);
        *output = ReadText(log);
        return status;
    }

    TemporaryDirectory work_;
    VirtualScreen screen_;
    std::string home_;
    int runs_ = 0;
};

TEST_F(DesktopErrorsTest, BadGameFilesGetTheCoreLineAndItsReason) {
    std::filesystem::create_directory(work_.File("folder.nes"));
    ASSERT_EQ(mkfifo(work_.File("fifo.nes").c_str(), 0600), 0);
    test_support::WriteWholeFile(work_.File("text.nes"), {'t', 'e', 'x', 't', '\n'});
    test_support::WriteWholeFile(work_.File("empty.nes"), {});
    struct Case {
        const char* name;
        const char* line;  // the core's line, %s the path
        const char* reason;
    };
    const std::string formatsTried = test_support::FormatsTriedLine();
    const Case kCases[] = {
        {"missing.nes", "Error opening \"%s\"!", "No such file or directory"},
        {"folder.nes", "Error opening \"%s\"!", "Is a directory"},
        {"fifo.nes", "Error opening \"%s\"!", "not a regular file"},
        {"empty.nes", "Unrecognized file format.  Sorry.", "the file is empty"},
        {"text.nes", "Unrecognized file format.  Sorry.", formatsTried.c_str()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string path = work_.File(c.name), output;
        std::string line = c.line;
        if (size_t at = line.find("%s"); at != std::string::npos) line.replace(at, 2, path);
        EXPECT_EQ(Run({path}, &output), 255) << output;
        EXPECT_NE(output.find(line + "\n" + c.reason + "\n"), std::string::npos) << output;
    }
}

TEST_F(DesktopErrorsTest, FifosForTheSettingsAndTheCustomPaletteAreSkipped) {
    std::string base = home_ + "/.kestalune";
    std::filesystem::create_directories(base);
    ASSERT_EQ(mkfifo((base + "/kestalune.cfg").c_str(), 0600), 0);
    std::string palette = work_.File("colours.pal");
    ASSERT_EQ(mkfifo(palette.c_str(), 0600), 0);
    std::string output;
    EXPECT_EQ(Run({"-cpalette", palette, work_.File("missing.nes")}, &output), 255) << output;
    EXPECT_NE(output.find("Skipping \"" + base + "/kestalune.cfg\": not a regular file."), std::string::npos) << output;
    EXPECT_NE(output.find("Skipping \"" + palette + "\": not a regular file."), std::string::npos) << output;
}

TEST_F(DesktopErrorsTest, ABaseFolderThatCannotBeMadeIsReportedOnce) {
    std::string base = home_ + "/.kestalune";
    test_support::WriteWholeFile(base, {});  // a file where the folder should be
    std::string output;
    EXPECT_EQ(Run({work_.File("missing.nes")}, &output), 255) << output;
    std::string message = "Cannot create or write the folder \"" + base + "\": Not a directory.";
    size_t at = output.find(message);
    EXPECT_NE(at, std::string::npos) << output;
    EXPECT_EQ(output.find("Cannot create or write", at + 1), std::string::npos) << output;
}

// A disk image without the player's BIOS file: besides the console, the two lines of the message
// stand in a window of their own, drawn as the overlay draws text, until the window is closed.
TEST_F(DesktopErrorsTest, MissingBiosIsShownInAWindowToo) {
    for (const char* tool : {"xwd", "xwininfo"})
        if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed (Debian: x11-apps, x11-utils)";
    std::string disk = work_.File("game.fds");
    test_support::WriteWholeFile(disk, test_support::ReadWholeFile(KESTALUNE_TESTROM_DIR "/fds_pictures.fds"));
    std::string log = work_.File("bios.log");
    pid_t pid = Spawn({KESTALUNE_DESKTOP, disk},
                      Environment({"DISPLAY=" + screen_.Display(), "HOME=" + home_, "SDL_AUDIODRIVER=dummy",
                                   "ASAN_OPTIONS=detect_leaks=0"}),
                      log);
    ASSERT_GT(pid, 0);
    std::string id;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (id.empty() && std::chrono::steady_clock::now() < deadline) {
        std::string info = work_.File("xwininfo.txt");
        if (RunProgram({"xwininfo", "-display", screen_.Display(), "-name", "Kestalune"}, Environment({}), info) == 0) {
            std::string text = ReadText(info);
            size_t at = text.find("Window id: ");
            if (at != std::string::npos) id = text.substr(at + 11, text.find(' ', at + 11) - at - 11);
        }
        if (id.empty()) std::this_thread::sleep_for(100ms);
    }
    Picture window;
    std::string why;
    // A loaded machine may take a while to draw: the window is read until its text shows.
    for (int tries = 0; !id.empty() && tries < 100; ++tries) {
        std::this_thread::sleep_for(tries ? 100ms : 1s);
        std::string dump = work_.File("bios.xwd");
        if (RunProgram({"xwd", "-display", screen_.Display(), "-id", id, "-silent", "-out", dump}, Environment({}),
                       "") != 0 ||
            !ReadXwd(dump, &window, &why))
            continue;
        if (std::any_of(window.rgb.begin(), window.rgb.end(), [](uint32_t pixel) { return Bright(pixel); })) break;
    }
    int status = 0;
    bool stillOpen = waitpid(pid, &status, WNOHANG) == 0;
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitForExit(pid, 20s), 255);
    std::string output = ReadText(log);
    ASSERT_FALSE(id.empty()) << "no window named Kestalune\n" << output;
    EXPECT_TRUE(stillOpen) << "the window closed by itself";

    // The message as the console shows it, drawn as the program draws it, against the window.
    const std::string kHeadline = "FDS BIOS ROM image missing!\n";
    size_t at = output.find(kHeadline);
    ASSERT_NE(at, std::string::npos) << output;
    size_t end = output.find('\n', at + kHeadline.size());
    std::string message = output.substr(at, end - at);
    EXPECT_NE(message.find("\"" + home_ + "/.kestalune/disksys.rom\": No such file or directory."), std::string::npos)
        << output;
    ASSERT_TRUE(InitText());
    std::vector<uint8_t> drawn(kFrameBytes, 0);
    ASSERT_GE(DrawTextBlock(drawn.data(), 24, message, 1), 3);
    Picture expected;
    expected.width = kFrameWidth;
    expected.height = kFrameHeight;
    for (uint8_t index : drawn) expected.rgb.push_back(index == 1 ? 0xFCFCD0 : 0x000000);
    Comparison c = Compare(window, expected, kNtscFirstLine, 224);
    ASSERT_GT(c.brightExpected, 0);
    EXPECT_NEAR(double(c.brightWindow) / c.brightExpected, 1.0, 0.3);
    EXPECT_LT(double(c.flatMismatched), 0.02 * c.flatPixels);
}

// A player at the keyboard: our pad ROM lights one box per held button. Keys go to the window
// through xdotool; the snapshot key saves what the game shows, Alt+Return switches to full screen
// and back, and Escape quits with status 0.
class KeyboardPlayTest : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "xwininfo"})
            if (!OnPath(tool))
                GTEST_SKIP() << tool << " is not installed (Debian: xvfb, xdotool, x11-utils): no keyboard test";
#ifndef KESTALUNE_HAVE_LIBPNG
        GTEST_SKIP() << "libpng is not installed (Debian: libpng-dev): no keyboard test";
#endif
        ASSERT_FALSE(screen_.Display().empty()) << "Xvfb did not start";
        home_ = work_.File("home");
        std::filesystem::create_directories(home_);
    }

    int Tool(std::vector<std::string> arguments, const std::string& output = "") {
        return RunProgram(std::move(arguments), Environment({"DISPLAY=" + screen_.Display()}), output);
    }
    // The program polls the keyboard once a frame, and a frame of the sanitizer build on a busy
    // machine may take a while: every key is held long enough to be seen, and released as long.
    void Hold(std::initializer_list<const char*> keys) {
        for (const char* key : keys) EXPECT_EQ(Tool({"xdotool", "keydown", key}), 0) << key;
        std::this_thread::sleep_for(400ms);
    }
    void Release(std::initializer_list<const char*> keys) {
        for (const char* key : keys) EXPECT_EQ(Tool({"xdotool", "keyup", key}), 0) << key;
        std::this_thread::sleep_for(400ms);
    }
    void Press(std::initializer_list<const char*> keys) {
        Hold(keys);
        Release(keys);
    }
    // The visible window of the program (SDL makes a new one when the video mode changes).
    std::string Window() {
        std::string found = work_.File("search.txt");
        if (Tool({"xdotool", "search", "--onlyvisible", "--class", "kestalune"}, found) != 0) return "";
        std::string ids = ReadText(found);
        while (!ids.empty() && ids.back() == '\n') ids.pop_back();
        return ids.substr(ids.rfind('\n') + 1);
    }
    std::string WindowSize() {
        std::string id = Window(), info = work_.File("size.txt");
        if (id.empty() || Tool({"xwininfo", "-id", id}, info) != 0) return "";
        std::string text = ReadText(info), size;
        for (const char* field : {"Width: ", "Height: "}) {
            size_t at = text.find(field);
            if (at == std::string::npos) return "";
            size +=
                (size.empty() ? "" : "x") + text.substr(at + strlen(field), text.find('\n', at) - at - strlen(field));
        }
        return size;
    }
    // Waits up to 30 seconds for the window's title to be `want`; returns the last title seen.
    std::string WaitForTitle(const std::string& id, const std::string& want) {
        std::string title, file = work_.File("title.txt");
        for (int tries = 0; tries < 300; ++tries) {
            if (Tool({"xdotool", "getwindowname", id}, file) == 0) {
                title = ReadText(file);
                while (!title.empty() && title.back() == '\n') title.pop_back();
                if (title == want) break;
            }
            std::this_thread::sleep_for(100ms);
        }
        return title;
    }
    // Waits until the window's size is `want` or a few seconds have passed; returns the last size.
    std::string WaitForSize(const std::string& want) {
        std::string size;
        for (int tries = 0; tries < 100 && (size = WindowSize()) != want; ++tries) std::this_thread::sleep_for(100ms);
        return size;
    }

    // Starts the program on our pad ROM; returns its window id, empty when none came up.
    std::string Start(std::vector<std::string> options, pid_t* pid) {
        std::vector<std::string> arguments = {KESTALUNE_DESKTOP};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(KESTALUNE_TESTROM_DIR "/pad.nes");
        *pid = Spawn(arguments,
                     Environment({"DISPLAY=" + screen_.Display(), "HOME=" + home_, "SDL_AUDIODRIVER=dummy",
                                  "ASAN_OPTIONS=detect_leaks=0"}),
                     log_);
        std::string id;
        for (int tries = 0; *pid > 0 && tries < 300 && (id = Window()).empty(); ++tries)
            std::this_thread::sleep_for(100ms);
        return id;
    }

    // Presses the snapshot key and waits for snapshot `number`; returns its path.
    std::string Snapshot(int number) {
        Press({"F9"});
        std::string path = home_ + "/.kestalune/snaps/" + std::to_string(number) + ".png";
        for (int tries = 0; tries < 100 && !std::filesystem::exists(path); ++tries) std::this_thread::sleep_for(100ms);
        return path;
    }

    // The pad ROM's boxes in a snapshot, in the order A B Select Start Up Down Left Right.
    void ExpectLit(const std::string& snapshot, const std::vector<bool>& lit) {
        SCOPED_TRACE(snapshot);
#ifdef KESTALUNE_HAVE_LIBPNG
        Picture picture;
        ASSERT_TRUE(ReadPng(snapshot, &picture)) << ReadText(log_);
        // The default NTSC range, lines 8-231.
        ASSERT_EQ(picture.width, 256);
        ASSERT_EQ(picture.height, 224);
        ASSERT_EQ(lit.size(), size_t{8});
        for (int button = 0; button < 8; ++button) {
            // Inside the box's first tile: solid when lit, the hollow tile's black middle when not.
            uint32_t pixel = picture.At(32 + 24 * button + 4, 112 - kNtscFirstLine + 4);
            EXPECT_EQ(Bright(pixel), lit[button]) << "button " << button << " pixel " << std::hex << pixel;
            // The box outline is drawn either way.
            EXPECT_TRUE(Bright(picture.At(32 + 24 * button, 112 - kNtscFirstLine))) << "button " << button;
        }
#endif
    }

    TemporaryDirectory work_;
    VirtualScreen screen_;
    std::string home_;
    std::string log_ = work_.File("kestalune.log");
};

TEST_F(KeyboardPlayTest, HeldButtonsShowInTheSnapshotAndCommandKeysWork) {
    pid_t pid = -1;
    std::string id = Start({}, &pid);
    ASSERT_GT(pid, 0);
    ASSERT_FALSE(id.empty()) << "no window\n" << ReadText(log_);
    EXPECT_EQ(WaitForSize("640x448"), "640x448");
    std::this_thread::sleep_for(1s);

    // Default pad 1 keys: keypad 3 is A, Tab is Select, s is Right.
    Hold({"KP_3", "Tab", "s"});
    std::string snapshot = Snapshot(0);
    Release({"KP_3", "Tab", "s"});

    Press({"Alt_L", "Return"});
    EXPECT_EQ(WaitForSize("640x480"), "640x480") << "full screen on a 640 x 480 mode";
    Press({"Alt_L", "Return"});
    EXPECT_EQ(WaitForSize("640x448"), "640x448") << "back in the window";

    Press({"Escape"});
    EXPECT_EQ(WaitForExit(pid, 20s), 0) << ReadText(log_);
    std::string text = ReadText(log_);
    EXPECT_NE(text.find("full screen"), std::string::npos) << text;
    ExpectLit(snapshot, {true, false, true, false, false, false, false, true});  // A, Select, Right
}

// Without a keypad: pad 1's second keys on the main keyboard. Then the Pause key stops the game and
// the backslash key runs one frame a press. The ROM draws in each frame the buttons it read in the
// frame before, so a button held while paused shows only after the second advance.
TEST_F(KeyboardPlayTest, MainKeyboardPadKeysAndFrameAdvance) {
    pid_t pid = -1;
    std::string id = Start({}, &pid);
    ASSERT_GT(pid, 0);
    ASSERT_FALSE(id.empty()) << "no window\n" << ReadText(log_);
    std::this_thread::sleep_for(1s);

    // k is A, h is Start, the arrow Up is Up.
    Hold({"k", "h", "Up"});
    std::string held = Snapshot(0);
    Release({"k", "h", "Up"});

    Press({"Pause"});
    Hold({"j"});  // B
    std::string paused = Snapshot(1);
    Press({"backslash"});
    std::string firstAdvance = Snapshot(2);
    Press({"backslash"});
    std::string secondAdvance = Snapshot(3);
    Release({"j"});

    Press({"Escape"});
    EXPECT_EQ(WaitForExit(pid, 20s), 0) << ReadText(log_);
    ExpectLit(held, {true, false, false, true, true, false, false, false});
    const std::vector<bool> kNone(8, false), kB = {false, true, false, false, false, false, false, false};
    ExpectLit(paused, kNone);
    ExpectLit(firstAdvance, kNone);
    ExpectLit(secondAdvance, kB);
}

// A sound rate the device cannot take is refused; the game goes on without sound.
TEST_F(KeyboardPlayTest, SoundRateOutOfRangeRunsSilently) {
    pid_t pid = -1;
    std::string id = Start({"-soundrate", "4000"}, &pid);
    ASSERT_GT(pid, 0);
    ASSERT_FALSE(id.empty()) << "no window\n" << ReadText(log_);
    std::this_thread::sleep_for(1s);
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitForExit(pid, 20s), 0) << ReadText(log_);
    std::string text = ReadText(log_);
    EXPECT_NE(text.find("Set rate is out of range [8192-96000]"), std::string::npos) << text;
}

// Binds pad 1's ten buttons from the command line in the Button Config window, then again in play
// with F3; each binding is one key pressed twice. The configuration file keeps the last one.
TEST_F(KeyboardPlayTest, ButtonsAreBoundBeforeAndDuringPlayAndKept) {
    pid_t pid = -1;
    std::string id = Start({"-inputcfg", "gamepad1"}, &pid);
    ASSERT_GT(pid, 0);
    ASSERT_FALSE(id.empty()) << "no Button Config window\n" << ReadText(log_);
    // The small window gets the keyboard: the pointer goes into it.
    EXPECT_EQ(Tool({"xdotool", "mousemove", "--window", id, "1", "0"}), 0);
    EXPECT_EQ(Tool({"xdotool", "windowfocus", "--sync", id}), 0);
    // Each press waits for its prompt in the window's title, so a slow machine loses none.
    const char* const kLabels[] = {"A",      "B",      "SELECT",  "START",   "UP ↑",
                                   "DOWN ↓", "LEFT ←", "RIGHT →", "Rapid A", "Rapid B"};
    const char* const kKeys[] = {"q", "w", "e", "r", "t", "y", "u", "i", "o", "p"};
    for (int button = 0; button < 10; ++button) {
        for (int press = 1; press <= 2; ++press) {
            std::string prompt = std::string("GamePad #1: ") + kLabels[button] + " (" + std::to_string(press) + ")";
            EXPECT_EQ(WaitForTitle(id, prompt), prompt);
            Press({kKeys[button]});
        }
    }
    EXPECT_EQ(WaitForSize("640x448"), "640x448") << "the game's window after the configuration\n" << ReadText(log_);
    std::this_thread::sleep_for(1s);
    Hold({"q", "r", "i"});  // A, Start, Right
    std::string commandLine = Snapshot(0);
    Release({"q", "r", "i"});

    Press({"F3"});
    for (const char* key : {"z", "x", "c", "v", "b", "n", "m", "d", "f", "l"}) {
        Press({key});
        Press({key});
    }
    Hold({"x", "t"});  // B on its new key; t is no longer Up
    std::string inPlay = Snapshot(1);
    Release({"x", "t"});
    Press({"Escape"});
    EXPECT_EQ(WaitForExit(pid, 20s), 0) << ReadText(log_);
    std::string text = ReadText(log_);
    EXPECT_NE(text.find("GamePad #1: RIGHT"), std::string::npos) << text;
    ExpectLit(commandLine, {true, false, false, true, false, false, false, true});
    ExpectLit(inPlay, {false, true, false, false, false, false, false, false});

    id = Start({}, &pid);
    ASSERT_FALSE(id.empty()) << "no window\n" << ReadText(log_);
    std::this_thread::sleep_for(1s);
    Hold({"z", "m", "q"});  // A and Left as bound in play; q is nothing now
    std::string restarted = Snapshot(2);
    Release({"z", "m", "q"});
    Press({"Escape"});
    EXPECT_EQ(WaitForExit(pid, 20s), 0) << ReadText(log_);
    ExpectLit(restarted, {true, false, false, false, false, false, true, false});
}

}  // namespace
