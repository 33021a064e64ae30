// The console log: indentation by level, positional arguments, bounded buffers.
#include <string>

#include "core/log.h"
#include "test_support.h"

namespace {

// The body is a plain function pointer, so lambdas passed here cannot capture locals; text they
// share must be static or global.
std::string Captured(void (*body)()) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

TEST(Log, NestedLinesAreIndentedButAContinuedLineIsNot) {
    std::string output = Captured([] {
        PrintError("start");
        ChangeLogIndent(1);
        PrintMessage("a\nb\n");
        PrintMessage("c");
        // "d" continues the line that "c" opened and gets no indent, while the empty line after it
        // stays empty instead of becoming a lone space.
        PrintMessage("d\n\ne\n");
        ChangeLogIndent(1);
        PrintMessage("f\n");
        ChangeLogIndent(-2);
        PrintMessage("g\n");
    });
    EXPECT_EQ(output, "start\n a\n b\n cd\n\n e\n  f\ng\n");
    EXPECT_EQ(GetLogIndent(), 0);
}

TEST(Log, PositionalArgumentsAreHonoured) {
    std::string output = Captured([] { PrintMessage("Disk %1$d Side %2$s Ejected / %2$s %1$d\n", 1, "B"); });
    EXPECT_EQ(output, "Disk 1 Side B Ejected / B 1\n");
}

TEST(Log, OverlongArgumentsAreCutAtTheBuffer) {
    static std::string huge(100000, 'x');
    std::string message = Captured([] { PrintMessage("Board name: %s\n", huge.c_str()); });
    // The limit covers prefix and argument together: 12 characters of "Board name: " leave room
    // for 2035 of the x's, and the format's final newline is cut off.
    EXPECT_EQ(message.size(), 2047u);
    EXPECT_EQ(message.substr(0, 12), "Board name: ");
    std::string error = Captured([] { PrintError("Error opening \"%s\"!", huge.c_str()); });
    EXPECT_EQ(error.size(), 2048u);  // 2047 and the newline
    EXPECT_EQ(error.back(), '\n');
    PrintError("%s", "");
}

TEST(Log, ErrorsEndWithANewlineAndAreNeverIndented) {
    std::string output = Captured([] {
        // The indent is global and outlives the capture, so the body undoes its own change.
        ChangeLogIndent(3);
        PrintError("Unrecognized file format.  Sorry.");
        ChangeLogIndent(-3);
    });
    EXPECT_EQ(output, "Unrecognized file format.  Sorry.\n");
}

}  // namespace
