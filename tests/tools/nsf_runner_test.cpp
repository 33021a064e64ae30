// Music files through the headless runner: --song, the song screen, sound recorded with --wav.
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/machine.h"
#include "features/overlay.h"
#include "headless_runner.h"
#include "ines_image.h"
#include "nsf_image.h"
#include "test_support.h"

namespace {

using test_support::Quote;
using test_support::RunHeadless;
using test_support::RunResult;

// The CRC the runner prints for a song screen without scope.
std::string ScreenCrc(const std::vector<std::pair<int, std::string>>& lines) {
    // The expected picture is drawn in this process from the texts alone, so a change to the font
    // or layout needs no new constant in the tests that use it.
    std::vector<uint8_t> frame = test_support::SongScreen(lines);
    char crc[16];
    // The inner call with Z_NULL returns zlib's starting value. Eight digits with leading zeros
    // are needed to match the runner's text: a CRC of 0x1234 must become "00001234". The frame
    // must hold at least kFrameBytes bytes.
    snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(crc32(crc32(0, Z_NULL, 0), frame.data(), kFrameBytes)));
    return crc;
}

// Root mean square of the 16-bit samples of a WAV recording from `fromSecond` on.
double Loudness(const std::string& path, double fromSecond) {
    std::vector<uint8_t> bytes = test_support::ReadWholeFile(path);
    // The samples are taken to start after a 44-byte header, so a shorter file has none to measure
    // and gives -1, which no real loudness can be.
    if (bytes.size() < 44) return -1;
    // The sample rate is stored low byte first at offset 24: 44 AC 00 00 in hex reads as 44100.
    // The top byte is made unsigned before the shift so that it cannot run into the sign bit of an
    // int.
    uint32_t rate = bytes[24] | bytes[25] << 8 | bytes[26] << 16 | static_cast<uint32_t>(bytes[27]) << 24;
    // The time is cut to a whole sample before it is doubled, which keeps the offset on a sample
    // boundary. With one channel at 44100 Hz, 1.0 second starts at 44 + 2 * 44100 = 88244.
    size_t first = 44 + 2 * static_cast<size_t>(fromSecond * rate);
    double sum = 0;
    size_t count = 0;
    // Asking for i + 1 inside the file leaves out an odd last byte.
    for (size_t i = first; i + 1 < bytes.size(); i += 2, ++count) {
        // The cast brings back the sign: bytes FF FF join to 65535 and become -1.
        int16_t sample = static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8);
        sum += static_cast<double>(sample) * sample;
    }
    // A start time at or past the end of the recording leaves no samples, and -1 avoids dividing
    // by zero.
    return count ? std::sqrt(sum / count) : -1;
}

// InitText has to succeed before ScreenCrc can draw its expected texts, so a failure there ends
// the test in SetUp.
class NsfRunner : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(InitText()); }
    test_support::TemporaryDirectory home_;
};

TEST_F(NsfRunner, SongOptionIsCheckedAgainstTheFile) {
    test_support::NsfImage image;  // three songs
    std::string music = home_.File("three.nsf");
    test_support::WriteWholeFile(music, image.Bytes());
    std::string cartridge = home_.File("game.nes");
    test_support::WriteWholeFile(cartridge, test_support::InesImage{}.Bytes());
    struct Case {
        std::string arguments;
        const char* message;
    };
    // The file has three songs, so 4 is a well-formed number refused only after the file is read,
    // while 0 and x are refused as numbers. The last case gives a valid number with a cartridge
    // image, so the kind of file is the reason.
    const Case kCases[] = {
        {"--song 4 " + Quote(music), "--song 4: the file has 3 songs"},
        {"--song 0 " + Quote(music), "--song needs a song number from 1"},
        {"--song x " + Quote(music), "--song needs a song number from 1"},
        {"--song", "--song needs a song number"},
        {"--song 1 " + Quote(cartridge), "--song is for NSF music files only"},
    };
    for (const Case& c : kCases) {
        RunResult run = RunHeadless(c.arguments, home_);
        EXPECT_EQ(run.exitCode, 2) << c.arguments << ":\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << ":\n" << run.output;
    }
    RunResult run = RunHeadless("--song 3 --frames 10 --frame-crc " + Quote(music), home_);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // This run leaves out --wav, so its screen has no scope and can be rebuilt from the texts.
    // Song 3 is the highest number accepted, shown as <3/3>.
    std::string crc =
        ScreenCrc({{10, "Test Tune"}, {26, "Kestalune"}, {42, "2026 Nobody"}, {70, "Song:"}, {84, "<3/3>"}});
    EXPECT_NE(run.output.find("frame crc32 " + crc), std::string::npos) << run.output;
}

TEST_F(NsfRunner, EngineTestPlaysTheSongChosenWithSong) {
    KESTALUNE_REQUIRE_TESTROMS(roms);
    std::string music = roms + "/other/dnsf2_enginetest3.nsf";
    std::vector<double> loudness;
    for (int song = 1; song <= 6; ++song) {
        std::string wav = home_.File("song" + std::to_string(song) + ".wav");
        RunResult run = RunHeadless(
            "--song " + std::to_string(song) + " --frames 240 --frame-crc --wav " + Quote(wav) + " " + Quote(music),
            home_);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // Measuring from 1.0 second leaves out the sound at the start of song 1. At 60 frames a
        // second, 240 frames make four seconds, so about three are measured.
        loudness.push_back(Loudness(wav, 1.0));
        // The scope moves with the music: the texts are checked by the pinned screen of the suite.
        EXPECT_NE(run.output.find("frame crc32 "), std::string::npos) << run.output;
    }
    // Song 1 of this file stays silent after its start; the others play on.
    EXPECT_LT(loudness[0], 50) << "song 1";
    // Songs count from 1 and the vector from 0. The limits of 50 and 800 lie far apart, so small
    // changes in mixing do not blur silent and playing.
    for (int song = 2; song <= 6; ++song) EXPECT_GT(loudness[song - 1], 800) << "song " << song;

    RunResult quiet = RunHeadless("--song 2 --frames 60 --frame-crc " + Quote(music), home_);
    ASSERT_EQ(quiet.exitCode, 0) << quiet.output;
    std::string crc =
        ScreenCrc({{10, "The Amazing Engine Test"}, {26, "Drag"}, {42, "2010 Drag"}, {70, "Song:"}, {84, "<2/6>"}});
    EXPECT_NE(quiet.output.find("frame crc32 " + crc), std::string::npos) << quiet.output;
}

TEST_F(NsfRunner, NsfeScreenWithItsScopeIsTheOneLookedAt) {
    std::string music = home_.File("full.nsfe");
    test_support::WriteWholeFile(music, test_support::NsfeBytes(test_support::FullNsfe()));
    std::string wav = home_.File("full.wav");
    RunResult run = RunHeadless("--frames 30 --frame-crc --wav " + Quote(wav) + " " + Quote(music), home_);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Our album's texts, "Cave Theme" for song 2 and the flat trace of silence across the middle.
    EXPECT_NE(run.output.find("frame crc32 56ccd164"), std::string::npos) << run.output;
}

}  // namespace
