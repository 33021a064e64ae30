// The WAV recorder: header fields, sizes, sample values, the temporary file and failed writes.
#include "sound/wave_recorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/machine.h"
#include "sound/apu.h"
#include "sound/sound_pipeline.h"
#include "test_support.h"

namespace {

// Runs the recorder through its begin, record and end calls, then reads the bytes back from disk
// and compares them with what was fed in. A recording grows in a side file beside its path and
// reaches the final name only when the end succeeds, so the tests look at both names. Small
// little-endian readers pick header fields at fixed offsets, and expected samples come from
// WaveSampleValue, whose arithmetic is itself pinned by literal values. The open recording,
// coreSettings and the write-failure hook outlive a test, so the fixture resets them after each
// one.
uint32_t Le32(const std::vector<uint8_t>& bytes, size_t offset) {
    return LoadLE32(bytes.data() + offset);
}
// The bytes widen to int before the shift, hence the cast back. There is no bounds check here:
// callers assert the file's size first.
uint16_t Le16(const std::vector<uint8_t>& bytes, size_t offset) {
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
// Samples follow the 44-byte header at two bytes each, so index 3 is read from byte 50. The cast
// restores the sign: stored 0x8001 comes back as -32767.
int16_t SampleAt(const std::vector<uint8_t>& bytes, size_t index) {
    return static_cast<int16_t>(Le16(bytes, 44 + 2 * index));
}

class WaveRecorderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = coreSettings;
        // A fixed rate, since the rate goes into the header and sets how many samples make the
        // second between size updates.
        coreSettings.soundRate = 48000;
    }
    // Runs after a failed ASSERT too, so a recording left open or a write limit still armed does
    // not reach the next test. When nothing is open, the end call just returns false.
    void TearDown() override {
        EndWaveRecording();
        FailAtomicWritesAfter(-1);
        coreSettings = saved_;
    }
    // A new folder for each test, as the fixture is built anew each time. It is removed after
    // TearDown, by which time the recording has been ended.
    test_support::TemporaryDirectory directory_;
    CoreSettings saved_;
};

// The expected values follow sample * 65535 - 32767, truncated toward zero and then held to the
// 16-bit range. For 0.25 that is 16383.75 - 32767 = -16383.25, stored as -16383; -0.25 gives about
// -49151 and stops at -32768. NaN has no place in that range and is pinned to the lowest value.
TEST(WaveSampleValue, ScalesTruncatesAndClamps) {
    struct Case {
        float sample;
        int16_t stored;
    };
    const Case kCases[] = {
        {0.0f, -32767},
        {1.0f, 32767},  // 32768 would not fit
        {0.5f, 0},      // 32767.5 - 32767 truncated
        {32767.0f / 65535.0f, 0},
        {0.75f, 16384},   // 49151.25 - 32767
        {0.25f, -16383},  // -16383.25 toward zero
        {1.5f, 32767},
        {-0.25f, -32768},
        {NAN, -32768},
    };
    for (const Case& c : kCases) EXPECT_EQ(WaveSampleValue(c.sample), c.stored) << c.sample;
}

TEST_F(WaveRecorderTest, WritesHeaderSizesAndSamples) {
    struct Case {
        int rate;
        std::vector<float> samples;
    };
    const Case kCases[] = {
        {48000, {0.0f, 1.0f, 0.5f, 0.75f}},
        {44100, std::vector<float>(3000, 0.25f)},  // more than one output buffer at once
        {22050, {}},
    };
    int index = 0;
    for (const Case& c : kCases) {
        // Each case needs its own name, because a path that already exists is refused.
        std::string path = directory_.File("take" + std::to_string(index++) + ".wav");
        // Set before the recording begins, so that the header carries this case's rate.
        coreSettings.soundRate = c.rate;
        ASSERT_TRUE(BeginWaveRecording(path.c_str()));
        EXPECT_TRUE(WaveRecordingActive());
        // Until the end the recording lives in its in-progress file only, a WAV file from the start.
        EXPECT_FALSE(std::filesystem::exists(path));
        std::vector<uint8_t> growing = test_support::ReadWholeFile(path + ".rec");
        ASSERT_EQ(growing.size(), 44u);
        // The size at offset 4 leaves out the first 8 bytes of the file, so a bare 44-byte header
        // says 36.
        EXPECT_EQ(Le32(growing, 4), 36u);
        EXPECT_EQ(Le32(growing, 40), 0u);
        // For the case without samples the pointer may be null; the count of 0 must keep it from
        // being read, and a file of 44 bytes still results.
        RecordWaveSamples(c.samples.data(), static_cast<int32_t>(c.samples.size()));
        ASSERT_TRUE(EndWaveRecording());
        EXPECT_FALSE(WaveRecordingActive());
        EXPECT_FALSE(std::filesystem::exists(path + ".rec"));

        std::vector<uint8_t> file = test_support::ReadWholeFile(path);
        ASSERT_EQ(file.size(), 44 + 2 * c.samples.size());
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
        EXPECT_EQ(Le32(file, 4), file.size() - 8);
        EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(Le32(file, 16), 16u);
        EXPECT_EQ(Le16(file, 20), 1);  // PCM
        EXPECT_EQ(Le16(file, 22), 1);  // mono
        EXPECT_EQ(Le32(file, 24), static_cast<uint32_t>(c.rate));
        // Bytes per second: one channel of two bytes, so 48000 Hz gives 96000.
        EXPECT_EQ(Le32(file, 28), static_cast<uint32_t>(c.rate) * 2);
        EXPECT_EQ(Le16(file, 32), 2);
        EXPECT_EQ(Le16(file, 34), 16);
        EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
        EXPECT_EQ(Le32(file, 40), 2 * c.samples.size());
        for (size_t i = 0; i < c.samples.size(); ++i) ASSERT_EQ(SampleAt(file, i), WaveSampleValue(c.samples[i])) << i;
        struct stat status;
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        // The mask drops the file type bits. Only the owner may read or write a finished
        // recording.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
}

TEST_F(WaveRecorderTest, ExistingFileIsRefusedAndKept) {
    std::string path = directory_.File("keep.wav");
    test_support::WriteWholeFile(path, {'k', 'e', 'e', 'p'});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(BeginWaveRecording(path.c_str()));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(" Error opening " + path + ": File exists"), std::string::npos) << printed;
    EXPECT_FALSE(WaveRecordingActive());
    EXPECT_EQ(test_support::ReadWholeFile(path), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    // The refusal comes before any in-progress file is made, so nothing is left to clean up.
    EXPECT_FALSE(std::filesystem::exists(path + ".rec"));
    EXPECT_FALSE(EndWaveRecording());  // nothing open
}

TEST_F(WaveRecorderTest, MissingDirectoryIsReported) {
    std::string path = directory_.File("no/such/dir.wav");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(BeginWaveRecording(path.c_str()));
    std::string printed = testing::internal::GetCapturedStdout();
    // The message names the path the caller gave, not the in-progress file beside it.
    EXPECT_NE(printed.find(" Error opening " + path + ": No such file or directory"), std::string::npos) << printed;
}

TEST_F(WaveRecorderTest, FailedWritesEndInFalseAndLeaveNoFile) {
    struct Case {
        const char* name;
        long long allowance;  // bytes written before the disk is full
        bool begins;
    };
    // 200 samples take 400 bytes after the 44 of the header. An allowance of 20 stops the header
    // itself, 144 stops partway through the samples, and 444 leaves nothing for rewriting the
    // sizes at the end.
    const Case kCases[] = {
        {"header", 20, false},
        {"samples", 44 + 100, true},
        {"size fields", 44 + 400, true},  // every sample fits, the patch of the sizes does not
    };
    for (const Case& c : kCases) {
        std::string path = directory_.File(std::string(c.name) + ".wav");
        std::vector<float> samples(200, 0.6f);
        testing::internal::CaptureStdout();
        FailAtomicWritesAfter(c.allowance);
        bool began = BeginWaveRecording(path.c_str());
        // Called even when the beginning failed: samples without an open recording must be dropped
        // quietly.
        RecordWaveSamples(samples.data(), static_cast<int32_t>(samples.size()));
        RecordWaveSamples(samples.data(), 0);
        bool ended = EndWaveRecording();
        FailAtomicWritesAfter(-1);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(began, c.begins) << c.name;
        EXPECT_FALSE(ended) << c.name;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(path + ".rec")) << c.name;
        // Said once, however many writes failed.
        std::string message = "Sound recording \"" + path + "\" cannot be written to.";
        size_t first = printed.find(message);
        EXPECT_NE(first, std::string::npos) << c.name << ": " << printed;
        // The second search starts one past the first hit, so it finds only a repeat.
        EXPECT_EQ(printed.find(message, first + 1), std::string::npos) << c.name << ": " << printed;
    }
}

TEST_F(WaveRecorderTest, AFullDiskIsReported) {
    std::string path = directory_.File("full.wav");
    std::vector<float> samples(2560, 0.3f);
    testing::internal::CaptureStdout();
    bool began, ended;
    {
        // The header fits, then the file cannot grow: writes fail with EFBIG, as on a full disk.
        test_support::FileSizeLimit limit(1000);
        began = BeginWaveRecording(path.c_str());
        // 40 calls of 2560 samples make 204800 bytes against a limit of 1000, far more than one
        // call's worth, so the failure does not hinge on when buffered samples are written out.
        for (int frame = 0; frame < 40; ++frame) RecordWaveSamples(samples.data(), 2560);
        ended = EndWaveRecording();
    }
    // Fetched after the block, because the limit holds for any file this process writes, including
    // the one that captures stdout.
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(began);
    EXPECT_FALSE(ended);
    EXPECT_NE(printed.find("cannot be written to"), std::string::npos) << printed;
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".rec"));
}

TEST_F(WaveRecorderTest, TheSizesAreBroughtUpToDateEverySecond) {
    std::string path = directory_.File("growing.wav");
    ASSERT_TRUE(BeginWaveRecording(path.c_str()));
    std::vector<float> frame(800, 0.75f);
    uint32_t written = 0, lastCounted = 0;
    for (int n = 0; n < 200; ++n) {  // 3.3 seconds at 48000 Hz
        RecordWaveSamples(frame.data(), 800);
        written += 800;
        std::vector<uint8_t> file = test_support::ReadWholeFile(path + ".rec");
        ASSERT_GE(file.size(), 44u);
        uint32_t dataBytes = Le32(file, 40);
        // The file plays as it stands: its sizes count samples that are all there.
        EXPECT_EQ(Le32(file, 4), 36 + dataBytes) << n;
        ASSERT_LE(44 + dataBytes, file.size()) << n;
        // The count may lag behind what was handed over, but must not run ahead of it.
        EXPECT_LE(dataBytes, 2 * written) << n;
        // After 60 calls 48000 samples, or 96000 bytes, have been handed over; a count still at 0
        // would fail here, so the first update has to come by then.
        EXPECT_GT(dataBytes + 2 * 48000, 2 * written) << n << ": no more than a second behind";
        EXPECT_GE(dataBytes, lastCounted) << n;
        lastCounted = dataBytes;
        // With a count of 0 there is no last sample, and the index below would wrap around.
        if (dataBytes) {
            EXPECT_EQ(SampleAt(file, dataBytes / 2 - 1), WaveSampleValue(0.75f)) << n;
        }
    }
    // The 160000 samples hold three whole seconds, 288000 bytes, which must be counted before the
    // recording ends. The remaining third of a second is counted by the end call.
    EXPECT_GE(lastCounted, 2u * 3 * 48000);
    ASSERT_TRUE(EndWaveRecording());
    EXPECT_EQ(Le32(test_support::ReadWholeFile(path), 40), 2 * written);
}

TEST_F(WaveRecorderTest, NoExistingFileIsWrittenOver) {
    const std::vector<uint8_t> kOld = {'o', 'l', 'd'};
    struct Case {
        const char* name;
        std::vector<std::string> taken;  // in-progress names left by earlier recordings
        std::string used;
    };
    const Case kCases[] = {
        {"one left by a crash", {".rec"}, ".2.rec"},
        {"three", {".rec", ".2.rec", ".3.rec"}, ".4.rec"},
    };
    int index = 0;
    for (const Case& c : kCases) {
        std::string path = directory_.File("take" + std::to_string(index++) + ".wav");
        for (const std::string& suffix : c.taken) test_support::WriteWholeFile(path + suffix, kOld);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(BeginWaveRecording(path.c_str())) << c.name;
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(
            printed.find("An unfinished recording is beside " + path + "; this one is written to " + path + c.used),
            std::string::npos)
            << printed;
        std::vector<float> samples(100, 0.5f);
        RecordWaveSamples(samples.data(), 100);
        ASSERT_TRUE(EndWaveRecording()) << c.name;
        EXPECT_EQ(test_support::ReadWholeFile(path).size(), 44u + 200) << c.name;
        EXPECT_FALSE(std::filesystem::exists(path + c.used)) << c.name;
        for (const std::string& suffix : c.taken) EXPECT_EQ(test_support::ReadWholeFile(path + suffix), kOld) << suffix;
    }

    // A file that appears under the final name meanwhile stays, and so does the recording.
    std::string path = directory_.File("late.wav");
    ASSERT_TRUE(BeginWaveRecording(path.c_str()));
    std::vector<float> samples(100, 0.5f);
    RecordWaveSamples(samples.data(), 100);
    // Created after the beginning has already found the name free, so only a check at the end can
    // notice it.
    test_support::WriteWholeFile(path, kOld);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(EndWaveRecording());
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("the recording is kept as \"" + path + ".rec\""), std::string::npos) << printed;
    EXPECT_EQ(test_support::ReadWholeFile(path), kOld);
    std::vector<uint8_t> kept = test_support::ReadWholeFile(path + ".rec");
    ASSERT_EQ(kept.size(), 44u + 200);
    // The kept file is complete: its header counts all 100 samples although the rename did not
    // happen.
    EXPECT_EQ(Le32(kept, 40), 200u);
}

TEST_F(WaveRecorderTest, RecordsWhatTheFramesProduce) {
    GameInfo game = {};
    gameInfo = &game;
    coreSettings.soundQuality = 1;
    coreSettings.soundVolume = 100;
    ConfigureSoundPal(0);
    std::string path = directory_.File("frames.wav");
    ASSERT_TRUE(BeginWaveRecording(path.c_str()));
    std::vector<int16_t> lastFrame;
    uint32_t total = 0;
    for (int frame = 0; frame < 12; ++frame) {
        // The phase runs on across frames, flipping every 900 cycles. Frame 1 starts at cycle
        // 29781, and 29781 / 900 = 33 is odd, so it opens at level 0. Entries go in from
        // SoundOffset, behind those kept from the frame before.
        for (int t = 0; t < 29781; ++t)
            SoundAccumulator[SoundOffset + t] = ((frame * 29781 + t) / 900) & 1 ? 0 : 15u << 27;
        ApuSetChannelIndices(SoundOffset + 29781);
        // The flush takes the frame's length from the cycle counter, which then returns to 0 for
        // the next frame.
        cycleTimestamp = 29781;
        int32_t produced = FlushSound();
        cycleTimestamp = 0;
        total += static_cast<uint32_t>(produced);
        // Cleared every time, so after the loop only the twelfth frame's samples remain.
        lastFrame.clear();
        for (int32_t i = 0; i < produced; ++i) lastFrame.push_back(WaveSampleValue(SoundOutputBuffer[i]));
    }
    // Sound off: nothing more reaches the file.
    SetSoundRate(0);
    cycleTimestamp = 29781;
    EXPECT_EQ(FlushSound(), 0);
    cycleTimestamp = 0;
    ASSERT_TRUE(EndWaveRecording());
    ApuClose();
    // game is local to this test, so the global pointer must not outlive it.
    gameInfo = nullptr;

    std::vector<uint8_t> file = test_support::ReadWholeFile(path);
    // 29781 cycles at 48000 Hz give about 799 samples, some 9580 over 12 frames. The bound of 8690
    // leaves room for a short first frame.
    EXPECT_GT(total, 11u * 790);
    EXPECT_EQ(Le32(file, 24), 48000u);
    EXPECT_EQ(Le32(file, 40), 2 * total);
    ASSERT_EQ(file.size(), 44 + 2 * total);
    // Lines the last frame up with the end of the file, which also shows that the flush with sound
    // off added nothing behind it.
    for (size_t i = 0; i < lastFrame.size(); ++i)
        ASSERT_EQ(SampleAt(file, total - lastFrame.size() + i), lastFrame[i]) << i;
}

}  // namespace
