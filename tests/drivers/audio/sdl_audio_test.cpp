// The SDL back end: the granted-format mapping, the ring size, and real playback through SDL's
// dummy audio driver, whose callback drains the ring at the device's pace.
#include "drivers/audio/sdl_audio.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "audio_test_support.h"

namespace {

// Format mapping and ring sizing are checked as plain calls over tables of cases, while the
// SdlDummyTest fixture opens real devices through the sound output layer. There, Open fills
// request and buffer, OpenSoundDevice writes back what the device really uses, and the tests
// compare the two fields with what they expect. CaptureLog appends each line the library logs to
// this vector; it is a global because the callback gets nothing but the text. SetUp empties it, so
// a test can compare the whole vector with its own messages.
std::vector<std::string> logged;
void CaptureLog(const char* line) {
    logged.emplace_back(line);
}

TEST(SdlAudioFormat, MapsGrantedFormats) {
    // Reversed means opposite to the host, so the expected flag depends on where the test runs:
    // AUDIO_S16MSB gives 1 on a little-endian host and 0 on a big-endian one. The SYS formats are
    // in host order and give 0 on both.
    constexpr bool little = std::endian::native == std::endian::little;
    struct Case {
        uint16_t sdlFormat;
        uint32_t type;
        uint32_t reversed;
    };
    const Case cases[] = {
        {AUDIO_U8, kSampleU8, 0},
        {AUDIO_S8, kSampleS8, 0},
        {AUDIO_S16LSB, kSampleS16, little ? 0u : 1u},
        {AUDIO_S16MSB, kSampleS16, little ? 1u : 0u},
        {AUDIO_U16LSB, kSampleU16, little ? 0u : 1u},
        {AUDIO_U16MSB, kSampleU16, little ? 1u : 0u},
        {AUDIO_S16SYS, kSampleS16, 0},
        {AUDIO_U16SYS, kSampleU16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.sdlFormat);
        // 7 is a reversed flag no case expects, so the mapping has to write the 0 itself; the rate
        // must come through unchanged.
        SampleFormat format{kSampleFloat, 1, 44100, 7};
        ASSERT_TRUE(MapSdlFormat(c.sdlFormat, format));
        EXPECT_EQ(format.type, c.type);
        EXPECT_EQ(format.reversed, c.reversed);
        EXPECT_EQ(format.rate, 44100u);
    }
    SampleFormat format{};
    EXPECT_FALSE(MapSdlFormat(0x8020, format)) << "32-bit samples are not written";
}

TEST(SdlAudioRing, SizeFollowsRateLengthAndDeviceBuffer) {
    struct Case {
        uint32_t rate, milliseconds, deviceFrames;
        uint32_t expectedMilliseconds, expectedFrames, expectedLatency;
    };
    // At 48000 Hz, 52 ms is 48000 × 52 / 1000 = 2496 frames of latency, of which two device
    // buffers (1024) belong to SDL and 1472 to the ring. At 8000 Hz, 10 ms is just 80 frames, so
    // the ring is raised to 512 and the latency becomes 512 + 1024 = 1536. Lengths above 1000 ms
    // are cut to 1000. In the last row rate × milliseconds is far beyond 32 bits, so a 32-bit
    // product would give a wrong size.
    const Case cases[] = {
        {44100, 0, 512, 100, 4410 - 1024, 4410},  // the default length, less two device buffers
        {48000, 52, 512, 52, 2496 - 1024, 2496},
        {8000, 10, 512, 10, 512, 1536},  // never below one device buffer
        {44100, 2000000000, 512, 1000, 44100 - 1024, 44100},
        {96000, 1000, 1024, 1000, 96000 - 2048, 96000},
        {4000000000u, 1000, 512, 1000, 4000000000u - 1024, 4000000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.milliseconds << " ms");
        SdlRingSize size = ComputeSdlRingSize(c.rate, c.milliseconds, c.deviceFrames);
        EXPECT_EQ(size.milliseconds, c.expectedMilliseconds);
        EXPECT_EQ(size.frames, c.expectedFrames);
        EXPECT_EQ(size.latencyFrames, c.expectedLatency);
    }
}

class SdlDummyTest : public testing::Test {
  protected:
    void SetUp() override {
        // SDL reads this variable when its audio subsystem starts, so it must be set before a
        // device is opened. It is set again for every test because it belongs to the process and
        // one test changes it.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        logged.clear();
        SetSoundOutputLog(CaptureLog);
        output = CreateSoundOutput();
        ASSERT_NE(output, nullptr);
    }
    void TearDown() override {
        // Null when the open failed or the test has already closed the device; CloseSoundDevice
        // accepts that. A test that closes the device itself must set the field to null, or it
        // would be closed a second time here.
        CloseSoundDevice(device);
        DestroySoundOutput(output);
        SetSoundOutputLog(nullptr);
    }
    // Opens the platform's first driver as the front end does.
    bool Open(uint32_t channels, uint32_t rate, uint32_t milliseconds) {
        auto list = ListSoundDrivers(*output);
        // Both structs go in as wishes and come back as what was granted, so after a successful
        // open request.type is no longer float.
        request = {kSampleFloat, channels, rate, 0};
        buffer = {milliseconds, 0, 0};
        device = OpenSoundDevice(*output, request, buffer, list[0].id);
        return device != nullptr;
    }
    // A tone around 0.5; returns the seconds the write took.
    double WriteTone(uint32_t channels, uint32_t frames, uint32_t& written) {
        std::vector<float> samples(frames * channels);
        for (uint32_t i = 0; i < samples.size(); ++i) {
            // i / channels is an integer division giving the frame number, so both samples of a
            // stereo frame get the same value. The tone stays between 0.25 and 0.75, inside the
            // [0, 1] range of the samples.
            samples[i] = 0.5f + 0.25f * static_cast<float>(std::sin(i / channels * 0.0627));
        }
        auto start = std::chrono::steady_clock::now();
        // SoundWrite blocks while the ring is full, so it runs on its own thread where the wait
        // can be limited. The lambda may refer to the local samples because WaitOrExit either
        // collects the result or ends the process.
        auto write = std::async(std::launch::async, [&] { return SoundWrite(*device, samples.data(), frames); });
        written = WaitOrExit(write, std::chrono::seconds(20), "SoundWrite");
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    SoundOutput* output = nullptr;
    SoundDevice* device = nullptr;
    SampleFormat request{};
    BufferSpec buffer{};
};

TEST_F(SdlDummyTest, PlaysASecondPacedByTheDevice) {
    ASSERT_TRUE(Open(1, 44100, 0)) << (logged.empty() ? "" : logged.back());
    EXPECT_EQ(request.type, kSampleS16) << "SDL is asked for signed 16-bit";
    EXPECT_EQ(request.channels, 1u);
    EXPECT_EQ(request.rate, 44100u);
    EXPECT_EQ(request.reversed, 0u);
    // The requested 0 ms stands for the default of 100 ms, which at 44100 Hz is 4410 frames.
    EXPECT_EQ(buffer.milliseconds, 100u);
    EXPECT_EQ(buffer.frames, 4410u - 2 * kSdlDeviceFrames);
    EXPECT_EQ(buffer.latencyFrames, 4410u);
    ASSERT_TRUE(SetSoundFormat(*device, {kSampleFloat, 1, 0, 0}));
    EXPECT_EQ(SoundFreeFrames(*device), buffer.frames) << "the ring starts empty";

    uint32_t written = 0;
    double seconds = WriteTone(1, 44100, written);
    EXPECT_EQ(written, 44100u);
    // All but the ring's worth has to be played first, so the write takes most of a second;
    // the dummy device plays in real time, so it cannot take much longer.
    EXPECT_GT(seconds, 0.5);
    EXPECT_LT(seconds, 10.0);
    EXPECT_LT(SoundFreeFrames(*device), buffer.frames);
    EXPECT_TRUE(logged.empty());
}

TEST_F(SdlDummyTest, MonoSamplesOnAStereoDevice) {
    ASSERT_TRUE(Open(2, 48000, 40));
    EXPECT_EQ(request.channels, 2u);
    EXPECT_EQ(buffer.frames, 1920u - 2 * kSdlDeviceFrames);
    ASSERT_TRUE(SetSoundFormat(*device, {kSampleFloat, 1, 0, 0}));
    uint32_t written = 0;
    double seconds = WriteTone(1, 12000, written);
    // The count is in caller frames: 12000 mono samples go in and 12000 is returned, although the
    // stereo device gets each sample twice.
    EXPECT_EQ(written, 12000u);
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(PauseSound(*device, 0), 0);
    ClearSound(*device);
    // Whatever was left of the tone is dropped, so the whole ring counts as free again.
    EXPECT_EQ(SoundFreeFrames(*device), buffer.frames);
}

TEST_F(SdlDummyTest, HugeBufferLengthIsClamped) {
    ASSERT_TRUE(Open(1, 22050, 2000000000u));
    // The shortened length is reported back through the buffer: 1000 ms at 22050 Hz is 22050
    // frames, less the two device buffers.
    EXPECT_EQ(buffer.milliseconds, 1000u);
    EXPECT_EQ(buffer.frames, 22050u - 2 * kSdlDeviceFrames);
    EXPECT_EQ(SoundFreeFrames(*device), buffer.frames);
}

// Opening and closing sound, or failing to, leaves the rest of SDL (here: video) running.
TEST_F(SdlDummyTest, OnlyTheAudioSubsystemIsTouched) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();

    // Takes effect at the next Open, as the audio subsystem is not running yet.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_FALSE(Open(1, 44100, 0));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("no-such-driver"), std::string::npos) << logged[0];
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    // A failed open must undo its own start of the audio subsystem.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);

    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(Open(1, 44100, 0));
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    CloseSoundDevice(device);
    device = nullptr;
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    // Ends the video this test started; it has to follow the last SDL_WasInit check.
    SDL_Quit();
}

// Audio that was running before the device opened is left running after it closes.
TEST_F(SdlDummyTest, AudioStartedElsewhereStaysUp) {
    // SDL counts the starts of each subsystem. Closing the device gives back the start made for
    // it, and the one made here keeps audio up until the SDL_QuitSubSystem below.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    ASSERT_TRUE(Open(1, 44100, 0));
    CloseSoundDevice(device);
    device = nullptr;
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Where DirectSound heads the table it cannot open; the next driver still can.
TEST_F(SdlDummyTest, WindowsTableFallsToSdlWhenAskedForIt) {
    SoundOutput* windows = CreateSoundOutputWithDrivers(kWindowsSoundDrivers);
    auto list = ListSoundDrivers(*windows);
    request = {kSampleFloat, 1, 44100, 0};
    buffer = {0, 0, 0};
    EXPECT_EQ(OpenSoundDevice(*windows, request, buffer, list[0].id), nullptr);
    EXPECT_EQ(logged, std::vector<std::string>{"DirectSound is not available on this platform."});
    // The failed open left request and buffer as they were, so they serve again for the second
    // row.
    device = OpenSoundDevice(*windows, request, buffer, list[1].id);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(request.type, kSampleS16);
    DestroySoundOutput(windows);
}

TEST_F(SdlDummyTest, OneDeviceAtATime) {
    ASSERT_TRUE(Open(1, 44100, 0));
    // Separate structs, so the refused open cannot disturb the fixture's record of the first
    // device.
    SampleFormat second{kSampleFloat, 1, 44100, 0};
    BufferSpec secondBuffer{};
    EXPECT_EQ(OpenSoundDevice(*output, second, secondBuffer, kSoundDriverSdl), nullptr);
    EXPECT_EQ(logged, std::vector<std::string>{"The SDL audio device is already open."});
    // The first device still plays.
    uint32_t written = 0;
    // 8000 frames are more than the ring holds, so the write can finish only if the first device
    // is still draining it.
    WriteTone(1, 8000, written);
    EXPECT_EQ(written, 8000u);
}

}  // namespace
