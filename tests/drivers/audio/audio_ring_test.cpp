// The ring between the writer and the audio callback, with the callback driven by the test the
// way SDL's audio thread drives it: under the host's lock, and only while playback is not paused.
#include "drivers/audio/audio_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "audio_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr uint8_t kSilence = 0xAA;

struct TestHost {
    std::recursive_mutex audioLock;  // SDL's audio lock may be taken again by the thread holding it
    std::atomic<int> paused{1};      // SDL opens its device paused
    std::atomic<int> sleeps{0};
    std::mutex callsLock;
    std::vector<int> pauseCalls;

    static TestHost& Of(void* context) { return *static_cast<TestHost*>(context); }
    static void Lock(void* context) { Of(context).audioLock.lock(); }
    static void Unlock(void* context) { Of(context).audioLock.unlock(); }
    static void SetPaused(void* context, int paused) {
        TestHost& host = Of(context);
        host.paused = paused;
        std::lock_guard<std::mutex> guard(host.callsLock);
        host.pauseCalls.push_back(paused);
    }
    static void Sleep(void* context, uint32_t milliseconds) {
        ++Of(context).sleeps;
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    AudioRingHost Host() { return {Lock, Unlock, SetPaused, Sleep, this}; }
    std::vector<int> PauseCalls() {
        std::lock_guard<std::mutex> guard(callsLock);
        return pauseCalls;
    }

    // One pass of the audio thread; the ring's fill is read under the same lock, so the test
    // knows how much of the stream came from the ring.
    struct Pass {
        Bytes stream;
        uint32_t fillBefore;
    };
    Pass Play(AudioRing& ring, uint32_t length) {
        Pass pass{Bytes(length, kSilence), 0};  // SDL hands the callback a stream of silence
        std::lock_guard<std::recursive_mutex> guard(audioLock);
        pass.fillBefore = ring.fill;
        AudioRingCallback(ring, pass.stream.data(), length);
        return pass;
    }
    Bytes Drain(AudioRing& ring, uint32_t length) { return Play(ring, length).stream; }
};

Bytes Ramp(size_t count, uint8_t first = 0) {
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

class AudioRingTest : public testing::Test {
  protected:
    void Init(uint32_t size) { ASSERT_TRUE(InitAudioRing(ring, size, kSilence, host.Host())); }
    TestHost host;
    AudioRing ring;
};

TEST_F(AudioRingTest, WrapsAroundTheEndOfTheRing) {
    Init(10);
    const Bytes first = Ramp(7, 0);
    ASSERT_EQ(AudioRingWrite(ring, first.data(), 7), 7u);
    EXPECT_EQ(AudioRingFree(ring), 3u);
    EXPECT_EQ(host.Drain(ring, 5), Ramp(5, 0));

    // 2 bytes left at offsets 5-6; 6 more go to 7-9 and then 0-2.
    const Bytes second = Ramp(6, 100);
    ASSERT_EQ(AudioRingWrite(ring, second.data(), 6), 6u);
    EXPECT_EQ(ring.writePosition, 3u);
    EXPECT_EQ(AudioRingFree(ring), 2u);
    EXPECT_EQ(host.Drain(ring, 8), (Bytes{5, 6, 100, 101, 102, 103, 104, 105}));
    EXPECT_EQ(ring.readPosition, 3u);
    EXPECT_EQ(AudioRingFree(ring), 10u);
    EXPECT_EQ(host.sleeps, 0) << "writes that fit do not wait";
}

TEST_F(AudioRingTest, UnderrunPausesAndPadsWithSilence) {
    Init(16);
    const Bytes data = Ramp(3, 1);
    AudioRingWrite(ring, data.data(), 3);
    ring.underrunPaused = 0;  // as if playback had been running
    EXPECT_EQ(host.Drain(ring, 6), (Bytes{1, 2, 3, kSilence, kSilence, kSilence}));
    EXPECT_EQ(ring.underrunPaused, 1);
    EXPECT_EQ(host.PauseCalls(), std::vector<int>{1});

    // A stream the ring covers exactly is not an underrun.
    ring.underrunPaused = 0;
    AudioRingWrite(ring, data.data(), 3);
    EXPECT_EQ(host.Drain(ring, 3), data);
    EXPECT_EQ(ring.underrunPaused, 0);
    EXPECT_EQ(host.PauseCalls(), std::vector<int>{1});
}

TEST_F(AudioRingTest, PlaybackWaitsUntilTheRingIsFull) {
    Init(64);
    const Bytes data = Ramp(64);
    AudioRingWrite(ring, data.data(), 64);
    EXPECT_TRUE(host.PauseCalls().empty()) << "a write that fits leaves playback paused";
    EXPECT_EQ(ring.underrunPaused, 1) << "the next write that finds the ring full resumes playback";
    EXPECT_EQ(AudioRingFree(ring), 0u);
}

// A write larger than the ring blocks; the audio thread drains it and the writer returns once
// the last byte is in. Everything comes out in order; whenever the writer fell behind, playback
// paused and came back only with a full ring.
TEST_F(AudioRingTest, BlockingWriteReturnsWhenTheCallbackDrains) {
    Init(64);
    const Bytes data = Ramp(1000, 7);
    auto writer = std::async(std::launch::async, [&] { return AudioRingWrite(ring, data.data(), 1000); });

    Bytes played;
    bool afterPause = true;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (writer.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
        if (host.paused) {
            afterPause = true;
            std::this_thread::sleep_for(1ms);
            continue;
        }
        TestHost::Pass pass = host.Play(ring, 16);
        if (afterPause) {
            EXPECT_EQ(pass.fillBefore, 64u) << "playback resumed before the ring was full";
        }
        afterPause = false;
        uint32_t taken = std::min<uint32_t>(16, pass.fillBefore);
        played.insert(played.end(), pass.stream.begin(), pass.stream.begin() + taken);
        EXPECT_EQ(Bytes(pass.stream.begin() + taken, pass.stream.end()), Bytes(16 - taken, kSilence));
    }
    EXPECT_EQ(WaitOrExit(writer, 1s, "the blocking write"), 1000u);
    EXPECT_GT(host.sleeps, 0) << "the writer should have waited for room";
    EXPECT_EQ(host.PauseCalls().front(), 0) << "playback resumed when the ring first filled";

    // What the last write left in the ring.
    TestHost::Pass rest = host.Play(ring, 65);
    played.insert(played.end(), rest.stream.begin(), rest.stream.begin() + rest.fillBefore);
    EXPECT_EQ(played, data);
    EXPECT_EQ(ring.underrunPaused, 1);
    EXPECT_EQ(host.paused, 1);
}

TEST_F(AudioRingTest, PauseFollowsTheUserAndTheUnderrun) {
    struct Case {
        int underrunPaused;
        int flag;
        int expectedPaused;
    };
    const Case cases[] = {{1, 0, 1}, {1, 1, 1}, {0, 0, 0}, {0, 1, 1}};
    Init(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "underrun " << c.underrunPaused << " flag " << c.flag);
        ring.underrunPaused = c.underrunPaused;
        EXPECT_EQ(AudioRingPause(ring, c.flag), c.flag);
        EXPECT_EQ(ring.userPaused, c.flag);
        EXPECT_EQ(host.paused, c.expectedPaused);
    }
}

// A user pause holds when the full ring would otherwise resume playback.
TEST_F(AudioRingTest, ResumeAfterUnderrunKeepsTheUserPause) {
    Init(4);
    AudioRingPause(ring, 1);
    const Bytes data = Ramp(6);
    auto writer = std::async(std::launch::async, [&] { return AudioRingWrite(ring, data.data(), 6); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (host.PauseCalls().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(host.PauseCalls(), (std::vector<int>{1, 1}));
    EXPECT_EQ(ring.underrunPaused, 0);
    // Free the writer as SDL would after the user resumes.
    AudioRingPause(ring, 0);
    EXPECT_EQ(host.paused, 0);
    host.Drain(ring, 4);
    EXPECT_EQ(WaitOrExit(writer, 10s, "the blocking write"), 6u);
}

TEST_F(AudioRingTest, ClearEmptiesAndPauses) {
    Init(8);
    const Bytes data = Ramp(5);
    AudioRingWrite(ring, data.data(), 5);
    host.Drain(ring, 2);
    ring.underrunPaused = 0;
    AudioRingClear(ring);
    EXPECT_EQ(AudioRingFree(ring), 8u);
    EXPECT_EQ(ring.readPosition, 0u);
    EXPECT_EQ(ring.writePosition, 0u);
    EXPECT_EQ(ring.underrunPaused, 1);
    EXPECT_EQ(host.paused, 1);
    EXPECT_EQ(host.Drain(ring, 2), Bytes(2, kSilence));
}

TEST_F(AudioRingTest, EmptyRingRefusesWithoutHanging) {
    EXPECT_FALSE(InitAudioRing(ring, 0, kSilence, host.Host()));
    const Bytes data = Ramp(4);
    EXPECT_EQ(AudioRingWrite(ring, data.data(), 4), 0u);
    EXPECT_EQ(host.Drain(ring, 4), Bytes(4, kSilence));
}

}  // namespace
