// The library's generic layer over a recording back end: the driver table and its listing,
// opening and its failures, chunked writes, free frames, and the DirectSound row standing in
// where DirectSound cannot be had.
#include "drivers/audio/sound_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drivers/audio/unavailable_audio.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the generic sound layer over a back end that records what reaches it instead of playing it.
// Opening driver 300 of kTestDrivers leads to OpenFake, which reports the granted format and
// attaches kFakeBackEnd and the global fake to the device. From then on pausing, clearing,
// writing, asking for free space and closing end in the Fake functions. Tests set the behaviour in
// fake and afterwards read its records and counters. Both fake and this log are shared by the
// tests, so SetUp resets them.
std::vector<std::string> logged;
void CaptureLog(const char* line) {
    logged.emplace_back(line);
}

// What the recording back end grants and how it behaves.
struct FakeDevice {
    SampleFormat granted{kSampleS16, 1, 22050, 0};
    // In bytes, as the back end counts; SoundFreeFrames turns it into frames.
    uint32_t freeBytes = 0;
    uint32_t acceptLimit = UINT32_MAX;  // bytes a raw write takes at most
    // One entry for each raw write, copied so the chunks can be examined after SoundWrite has
    // returned.
    std::vector<Bytes> writes;
    // -1 until the first pause call, so a missing call cannot pass for a flag of 0 or 1.
    int pauseFlag = -1;
    int clears = 0;
    int closes = 0;
};
// Each device opened by OpenFake points at this one record, so counters add up over several
// devices within a test.
FakeDevice fake;

FakeDevice& Fake(SoundDevice& device) {
    // Holds just for devices opened by OpenFake, which stored the address of fake here.
    return *static_cast<FakeDevice*>(device.backEndState);
}
int FakePause(SoundDevice& device, int flag) {
    Fake(device).pauseFlag = flag;
    return flag;
}
void FakeClear(SoundDevice& device) {
    ++Fake(device).clears;
}
uint32_t FakeRawWrite(SoundDevice& device, const uint8_t* bytes, uint32_t count) {
    // Only the accepted part is recorded and returned. A result below count is how a back end says
    // it took less than it was offered.
    uint32_t taken = std::min(count, Fake(device).acceptLimit);
    Fake(device).writes.emplace_back(bytes, bytes + taken);
    return taken;
}
uint32_t FakeRawFree(SoundDevice& device) {
    return Fake(device).freeBytes;
}
void FakeClose(SoundDevice& device) {
    // Nothing to release, since the state is a global; the count shows that each device is closed
    // exactly once.
    ++Fake(device).closes;
}
// The entries are matched by position. FakeClear and FakeClose have the same signature, so
// swapping them would still compile and clearing would count as closing.
constexpr SoundBackEnd kFakeBackEnd = {FakePause, FakeClear, FakeRawWrite, FakeRawFree, FakeClose};

bool OpenFake(SoundDevice& device, SampleFormat& format, BufferSpec& buffer) {
    // Writing into the caller's format is how a back end reports what it granted, whatever was
    // asked for.
    format.type = fake.granted.type;
    format.channels = fake.granted.channels;
    format.rate = fake.granted.rate;
    format.reversed = fake.granted.reversed;
    // Two different values that do not follow from any request, so a test can tell that they came
    // from here and were not mixed up.
    buffer.frames = 1234;
    buffer.latencyFrames = 2345;
    device.backEnd = &kFakeBackEnd;
    device.backEndState = &fake;
    return true;
}
bool OpenFailing(SoundDevice&, SampleFormat&, BufferSpec&) {
    // Fails silently and changes nothing, so the tests expect no log line for this driver.
    return false;
}
int Answer(void* argument) {
    // Adding 1 shows both that the argument arrived and that the result came back: 41 gives 42.
    return *static_cast<int*>(argument) + 1;
}

// The row with id 0 ends the table and is not a driver. The last column is the driver's optional
// routine: CallSoundDriverRoutine returns 0 where it is null, as for 301.
const SoundDriver kTestDrivers[] = {
    {kSoundDriverDirectSound, "DirectSound", "dsound", OpenUnavailableDirectSound, nullptr},
    {300, "Fake", "fake", OpenFake, Answer},
    {301, "Broken", "broken", OpenFailing, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
};

class SoundOutputTest : public testing::Test {
  protected:
    void SetUp() override {
        // A fresh record also restores the unlimited acceptLimit after a test that lowered it.
        fake = FakeDevice{};
        logged.clear();
        SetSoundOutputLog(CaptureLog);
        output = CreateSoundOutputWithDrivers(kTestDrivers);
        ASSERT_NE(output, nullptr);
    }
    void TearDown() override {
        DestroySoundOutput(output);
        SetSoundOutputLog(nullptr);
    }
    SoundDevice* OpenFakeDevice(SampleFormat granted) {
        fake.granted = granted;
        // Asks for the granted channels and rate, so the sample type is all that can differ. The
        // reported values are dropped with these locals; tests that need them open the device
        // themselves.
        SampleFormat request{kSampleFloat, granted.channels, granted.rate, 0};
        BufferSpec buffer{52, 0, 0};
        return OpenSoundDevice(*output, request, buffer, 300);
    }
    SoundOutput* output = nullptr;
};

TEST_F(SoundOutputTest, ListsEveryRowInOrderThenAZeroEntry) {
    auto list = ListSoundDrivers(*output);
    ASSERT_NE(list, nullptr);
    const int ids[] = {kSoundDriverDirectSound, 300, 301};
    const char* names[] = {"DirectSound", "Fake", "Broken"};
    const char* shortNames[] = {"dsound", "fake", "broken"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i].id, ids[i]);
        EXPECT_STREQ(list[i].name, names[i]);
        EXPECT_STREQ(list[i].shortName, shortNames[i]);
    }
    // The zero entry lets a caller walk the list without knowing its length.
    EXPECT_EQ(list[3].id, 0);
    EXPECT_EQ(list[3].name, nullptr);
    EXPECT_EQ(list[3].shortName, nullptr);
}

TEST_F(SoundOutputTest, ThisPlatformListsOnlyDriversThatCanOpen) {
    // Uses the table built in for this platform, unlike the fixture's output over kTestDrivers.
    SoundOutput* platform = CreateSoundOutput();
    ASSERT_NE(platform, nullptr);
    auto list = ListSoundDrivers(*platform);
#if defined(_WIN32)
    EXPECT_EQ(list[0].id, kSoundDriverDirectSound);
    EXPECT_EQ(list[1].id, kSoundDriverSdl);
    EXPECT_EQ(list[2].id, 0);
#else
    // DirectSound is not there to open: the front end takes the first row, which must be SDL.
    EXPECT_EQ(list[0].id, kSoundDriverSdl);
    EXPECT_STREQ(list[0].name, "SDL");
    EXPECT_STREQ(list[0].shortName, "sdl");
    EXPECT_EQ(list[1].id, 0);
#endif
    DestroySoundOutput(platform);
}

TEST_F(SoundOutputTest, WindowsTableKeepsDirectSoundFirst) {
    SoundOutput* windows = CreateSoundOutputWithDrivers(kWindowsSoundDrivers);
    auto list = ListSoundDrivers(*windows);
    EXPECT_EQ(list[0].id, kSoundDriverDirectSound);
    EXPECT_STREQ(list[0].name, "DirectSound");
    EXPECT_STREQ(list[0].shortName, "dsound");
    EXPECT_EQ(list[1].id, kSoundDriverSdl);
    EXPECT_EQ(list[2].id, 0);
    EXPECT_EQ(CallSoundDriverRoutine(*windows, kSoundDriverSdl, nullptr), 0) << "neither driver has the routine";
    DestroySoundOutput(windows);
}

TEST_F(SoundOutputTest, OpenFailsWithoutTouchingTheRequest) {
    struct Case {
        int id;
        const char* expectedLog;  // null: nothing printed
    };
    // Three ways to fail: 999 has no row in the table, 301 has an open routine that returns false,
    // and the DirectSound row logs its reason before failing.
    const Case cases[] = {
        {999, nullptr},
        {301, nullptr},
        {kSoundDriverDirectSound, "DirectSound is not available on this platform."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The whole log is compared, so lines from the previous case must go first.
        logged.clear();
        SampleFormat request{kSampleFloat, 1, 44100, 0};
        BufferSpec buffer{52, 0, 0};
        EXPECT_EQ(OpenSoundDevice(*output, request, buffer, c.id), nullptr);
        EXPECT_EQ(request.type, kSampleFloat);
        EXPECT_EQ(buffer.frames, 0u);
        if (c.expectedLog) {
            EXPECT_EQ(logged, std::vector<std::string>{c.expectedLog});
        } else {
            EXPECT_TRUE(logged.empty());
        }
    }
    EXPECT_EQ(fake.closes, 0);
}

TEST_F(SoundOutputTest, OpenRejectsChannelCountsOtherThanOneOrTwo) {
    for (uint32_t channels : {0u, 3u, 6u}) {
        SampleFormat request{kSampleFloat, channels, 44100, 0};
        BufferSpec buffer{};
        // OpenFake accepts any request, so the refusal has to come from the generic layer before
        // the driver's grant counts.
        EXPECT_EQ(OpenSoundDevice(*output, request, buffer, 300), nullptr) << channels;
    }
}

TEST_F(SoundOutputTest, OpenReportsWhatTheDeviceUses) {
    // Type, channels and rate all differ from the request below, so a field that was not reported
    // back would show.
    fake.granted = {kSampleU8, 2, 11025, 0};
    SampleFormat request{kSampleFloat, 1, 44100, 0};
    BufferSpec buffer{52, 0, 0};
    SoundDevice* device = OpenSoundDevice(*output, request, buffer, 300);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(request.type, kSampleU8);
    EXPECT_EQ(request.channels, 2u);
    EXPECT_EQ(request.rate, 11025u);
    EXPECT_EQ(buffer.frames, 1234u);
    EXPECT_EQ(buffer.latencyFrames, 2345u);
    // The device keeps the granted format and buffer itself, apart from the caller's two structs.
    EXPECT_EQ(device->deviceFormat.type, kSampleU8);
    EXPECT_EQ(device->buffer.frames, 1234u);
    int value = 41;
    EXPECT_EQ(CallSoundDriverRoutine(*output, 300, &value), 42);
    EXPECT_EQ(CallSoundDriverRoutine(*output, 301, &value), 0);
    CloseSoundDevice(device);
    EXPECT_EQ(fake.closes, 1);
}

// Frames go over in chunks of 2048, each read from the right place of the caller's buffer.
TEST_F(SoundOutputTest, WritesInChunksOf2048Frames) {
    SoundDevice* device = OpenFakeDevice({kSampleU16, 1, 44100, 0});
    ASSERT_NE(device, nullptr);
    // The caller's frames are stereo and the device's mono, so reading and writing advance by
    // different sizes: 8 bytes of floats in for every 2 bytes out.
    ASSERT_TRUE(SetSoundFormat(*device, {kSampleFloat, 2, 44100, 0}));
    // Frame i holds k / 256 twice (k = i % 256), so folding keeps it; k / 256 × 65535 is exactly
    // 256k - k / 256, which truncates to 256k - 1 (0 for k = 0).
    const uint32_t frames = 5000;
    std::vector<float> samples(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) samples[2 * i] = samples[2 * i + 1] = static_cast<float>(i % 256) / 256.0f;
    EXPECT_EQ(SoundWrite(*device, samples.data(), frames), frames);
    // 5000 frames split into 2048 + 2048 + 904. At 2 bytes a frame the full chunks are 4096 bytes
    // and the last is 1808. The 4096 subtracted below is a count of frames, the two full chunks
    // together.
    ASSERT_EQ(fake.writes.size(), 3u);
    EXPECT_EQ(fake.writes[0].size(), 4096u);
    EXPECT_EQ(fake.writes[1].size(), 4096u);
    EXPECT_EQ(fake.writes[2].size(), (5000u - 4096u) * 2);
    Bytes all;
    for (const Bytes& write : fake.writes) all.insert(all.end(), write.begin(), write.end());
    for (uint32_t i = 0; i < frames; ++i) {
        uint16_t value;
        // The granted format is not reversed, so the bytes are in host order and can be copied
        // straight into a uint16_t. For k = 128 the value is 256 × 128 - 1 = 32767.
        std::memcpy(&value, &all[2 * i], 2);
        const uint32_t k = i % 256;
        ASSERT_EQ(value, k == 0 ? 0u : 256 * k - 1) << "frame " << i;
    }
    CloseSoundDevice(device);
}

TEST_F(SoundOutputTest, WriteStopsWhenTheBackEndTakesLess) {
    SoundDevice* device = OpenFakeDevice({kSampleS16, 2, 44100, 0});
    ASSERT_NE(device, nullptr);
    fake.acceptLimit = 400;  // 100 stereo 16-bit frames
    std::vector<float> samples(3000 * 2, 0.5f);
    // The first chunk offers 2048 frames, or 8192 bytes. The back end takes 400, so SoundWrite
    // stops there instead of offering the rest, and returns 400 / 4 = 100 frames.
    EXPECT_EQ(SoundWrite(*device, samples.data(), 3000), 100u);
    EXPECT_EQ(fake.writes.size(), 1u);
    // Null samples or a count of zero give 0 frames.
    EXPECT_EQ(SoundWrite(*device, nullptr, 10), 0u);
    EXPECT_EQ(SoundWrite(*device, samples.data(), 0), 0u);
    CloseSoundDevice(device);
}

TEST_F(SoundOutputTest, FreeFramesCountsDeviceFrames) {
    struct Case {
        SampleFormat granted;
        uint32_t freeBytes;
        uint32_t expectedFrames;
    };
    // Free bytes are divided by the size of a device frame: 4 for 16-bit stereo, so 1000 gives
    // 250. A part of a frame does not count: 1001 bytes of 8-bit stereo give 500.
    const Case cases[] = {
        {{kSampleS16, 2, 44100, 0}, 1000, 250}, {{kSampleS16, 1, 44100, 0}, 1000, 500},
        {{kSampleU8, 1, 44100, 0}, 1000, 1000}, {{kSampleU8, 2, 44100, 0}, 1001, 500},
        {{kSampleFloat, 2, 44100, 0}, 64, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.granted.type << " channels " << c.granted.channels);
        SoundDevice* device = OpenFakeDevice(c.granted);
        ASSERT_NE(device, nullptr);
        fake.freeBytes = c.freeBytes;
        EXPECT_EQ(SoundFreeFrames(*device), c.expectedFrames);
        CloseSoundDevice(device);
    }
}

TEST_F(SoundOutputTest, SetFormatRefusesWhatWriteCannotRead) {
    SoundDevice* device = OpenFakeDevice({kSampleS16, 2, 44100, 0});
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->callerFormat.type, kSampleFloat) << "floats until told otherwise";
    EXPECT_EQ(device->callerFormat.channels, 2u);
    // Moves away from the initial 2 channels, so the last check can tell a kept format from one
    // reset to its starting value.
    ASSERT_TRUE(SetSoundFormat(*device, {kSampleFloat, 1, 44100, 0}));
    EXPECT_FALSE(SetSoundFormat(*device, {kSampleFloat, 3, 44100, 0}));
    EXPECT_FALSE(SetSoundFormat(*device, {0x30, 1, 44100, 0}));
    EXPECT_EQ(device->callerFormat.channels, 1u) << "a refused format leaves the old one";
    CloseSoundDevice(device);
}

TEST_F(SoundOutputTest, PauseAndClearReachTheBackEnd) {
    SoundDevice* device = OpenFakeDevice({kSampleS16, 1, 44100, 0});
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(PauseSound(*device, 1), 1);
    EXPECT_EQ(fake.pauseFlag, 1);
    ClearSound(*device);
    EXPECT_EQ(fake.clears, 1);
    CloseSoundDevice(device);
    // Closing null does nothing, so the count below stays at 1.
    CloseSoundDevice(nullptr);
    EXPECT_EQ(fake.closes, 1);
}

TEST(SoundOutputLog, GoesToStderrByDefault) {
    // Null selects the default output. The default adds the line end itself, which is why the
    // message is passed without one.
    SetSoundOutputLog(nullptr);
    testing::internal::CaptureStderr();
    SoundOutputLog("Audio target 'x' not available");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Audio target 'x' not available\n");
}

}  // namespace
