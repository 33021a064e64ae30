// The writers every saved file goes through: the atomic writer and the recordings' in-progress file.
#include "core/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(SyncFile, RegularFilesAndDevicesBothCountAsSynced) {
    test_support::TemporaryDirectory directory;
    struct Case {
        std::string path;
        const char* mode;
    };
    // The null device has no storage to flush, and a system sync on such a file can report an
    // error. SyncFile must still answer true for it.
    const Case kCases[] = {{directory.File("plain"), "wb"}, {"/dev/null", "wb"}};
    for (const Case& c : kCases) {
        FILE* file = fopen(c.path.c_str(), c.mode);
        ASSERT_NE(file, nullptr) << c.path;
        fputs("data", file);
        EXPECT_TRUE(SyncFile(file)) << c.path;
        fclose(file);
    }
    // This waits until after the loop because fclose has then pushed out anything stdio still
    // held.
    EXPECT_EQ(test_support::ReadWholeFile(directory.File("plain")), (Bytes{'d', 'a', 't', 'a'}));
}

TEST(AtomicFile, FailedSavesAreCounted) {
    test_support::TemporaryDirectory directory;
    // A regular file takes this name, so "file/under.sav" has no folder to be created in.
    test_support::WriteWholeFile(directory.File("file"), {'f'});
    struct Case {
        const char* name;
        std::string path;
        long long allowance;  // -1: the disk has room
        bool saved;
    };
    const Case kCases[] = {
        {"a save that works", directory.File("good.sav"), -1, true},
        {"a folder that is a file", directory.File("file/under.sav"), -1, false},
        {"a full disk", directory.File("full.sav"), 2, false},
    };
    for (const Case& c : kCases) {
        // The counter may already hold failures from earlier tests in the process, so only its
        // growth over this case is compared.
        long before = SaveFailureCount();
        // In the full disk case the allowance of 2 is less than the 4 bytes written, so the save
        // cannot complete.
        FailAtomicWritesAfter(c.allowance);
        bool saved;
        {
            AtomicFile file(c.path);
            // Commit is skipped when Write fails, and the case must still add exactly one failure,
            // not two.
            saved = file.Write("four", 4) && file.Commit();
        }
        // The file object is already destroyed here, so the checks below see the disk after its
        // cleanup. Passing -1 lifts the limit for later saves.
        FailAtomicWritesAfter(-1);
        EXPECT_EQ(saved, c.saved) << c.name;
        EXPECT_EQ(SaveFailureCount() - before, c.saved ? 0 : 1) << c.name;
        EXPECT_EQ(std::filesystem::exists(c.path), c.saved) << c.name;
        EXPECT_FALSE(std::filesystem::exists(c.path + ".tmp")) << c.name;
    }
}

TEST(RecordingFile, TakesAFreeNameAndFinishesUnderTheTarget) {
    test_support::TemporaryDirectory directory;
    std::string target = directory.File("take");
    const Bytes kOld = {'o', 'l', 'd'};
    test_support::WriteWholeFile(target + ".rec", kOld);
    // A link counts as a taken name even though it leads to a device. With ".rec" and ".2.rec"
    // occupied, ".3.rec" is the first free one.
    std::filesystem::create_symlink("/dev/null", target + ".2.rec");

    RecordingFile file;
    ASSERT_TRUE(file.Create(target));
    EXPECT_EQ(file.Path(), target + ".3.rec");
    EXPECT_TRUE(file.TookAnotherName());
    ASSERT_TRUE(file.Write("abcdef", 6));
    // This patches offsets 1 and 2, turning "abcdef" into "aXYdef", and must leave the append
    // position at 6 for the "g" that follows.
    ASSERT_TRUE(file.WriteAt(1, "XY", 2));
    ASSERT_TRUE(file.Write("g", 1));  // where the stream was before
    // The content is read back through a second handle, so buffered bytes have to reach the file
    // first.
    ASSERT_TRUE(file.Flush());
    EXPECT_EQ(test_support::ReadWholeFile(file.Path()), (Bytes{'a', 'X', 'Y', 'd', 'e', 'f', 'g'}));
    ASSERT_TRUE(file.Finish(false));
    EXPECT_EQ(test_support::ReadWholeFile(target), (Bytes{'a', 'X', 'Y', 'd', 'e', 'f', 'g'}));
    EXPECT_FALSE(std::filesystem::exists(target + ".3.rec"));
    EXPECT_EQ(test_support::ReadWholeFile(target + ".rec"), kOld);
    EXPECT_TRUE(std::filesystem::is_symlink(target + ".2.rec"));
}

TEST(RecordingFile, AnExistingTargetIsReplacedOnlyWhenAsked) {
    test_support::TemporaryDirectory directory;
    const Bytes kOld = {'o', 'l', 'd'};
    for (bool replace : {false, true}) {
        std::string target = directory.File(replace ? "replaced" : "kept");
        test_support::WriteWholeFile(target, kOld);
        RecordingFile file;
        ASSERT_TRUE(file.Create(target));
        ASSERT_TRUE(file.Write("new", 3));
        // With errno cleared, the EEXIST seen below must have been set by Finish and not by an
        // earlier call.
        errno = 0;
        // The target always exists here, so Finish succeeds exactly when replacing is allowed.
        EXPECT_EQ(file.Finish(replace), replace);
        if (replace) {
            EXPECT_EQ(test_support::ReadWholeFile(target), (Bytes{'n', 'e', 'w'}));
            EXPECT_FALSE(std::filesystem::exists(target + ".rec"));
        } else {
            EXPECT_EQ(errno, EEXIST);
            EXPECT_EQ(test_support::ReadWholeFile(target), kOld);
            EXPECT_EQ(test_support::ReadWholeFile(target + ".rec"), (Bytes{'n', 'e', 'w'})) << "the recording stays";
        }
    }
}

TEST(RecordingFile, WithoutFinishNothingStaysAndNoFreeNameIsAnError) {
    test_support::TemporaryDirectory directory;
    std::string target = directory.File("take");
    {
        // The inner scope destroys the recording without Finish, which must remove the file it had
        // created.
        RecordingFile file;
        ASSERT_TRUE(file.Create(target));
        ASSERT_TRUE(file.Write("x", 1));
    }
    EXPECT_FALSE(std::filesystem::exists(target + ".rec"));

    test_support::WriteWholeFile(target + ".rec", {'1'});
    // Together with the plain ".rec", numbers 2 to 99 use up the 99 names that Create may try.
    for (int number = 2; number <= 99; ++number)
        test_support::WriteWholeFile(target + "." + std::to_string(number) + ".rec", {'n'});
    RecordingFile file;
    errno = 0;
    EXPECT_FALSE(file.Create(target));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(test_support::ReadWholeFile(target + ".rec"), (Bytes{'1'}));
}

}  // namespace
