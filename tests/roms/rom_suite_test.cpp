// The public test ROMs, one test per row of expected.tsv, each run through kestalune-headless.
// A row expected to pass must pass; a row expected to fail must still fail (and show its listed
// text, if it names one), so both a regression and an unexplained fix make the suite fail. A picture
// not yet found right cannot pass: its row pins today's CRC, so any change of picture is reported.
#include <sys/wait.h>

#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

#ifdef KESTALUNE_HEADLESS
#define KESTALUNE_SUITE_RUNNER KESTALUNE_HEADLESS
#else
#define KESTALUNE_SUITE_RUNNER KESTALUNE_BINARY_DIR "/kestalune-headless"
#endif

namespace {

enum class Judge { kStatus, kNestest, kText, kCrc, kLook, kSmoke };

struct Row {
    int line = 0;
    std::string rom;
    Judge judge = Judge::kSmoke;
    std::vector<std::string> accepted;  // text: any of these on screen; crc: the frame CRC
    long frames = 0;
    std::vector<std::string> options;
    bool expectPass = true;
    std::string failureText;  // for an expected failure: text its output must still show
    std::string reason;
    std::string error;       // a row the table could not describe: the test reports it
    bool secondRun = false;  // the ROM has an earlier row with other options
};

// How gtest names a row in its listings and messages.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.rom;
}

const char kTablePath[] = KESTALUNE_SOURCE_DIR "/tests/roms/expected.tsv";

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    if (!text.empty() && text.back() == separator) parts.push_back("");
    return parts;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Columns: ROM, judge, frames, options, expected outcome, reason. '#' starts a comment line.
Row ParseRow(const std::string& text, int line) {
    Row row;
    row.line = line;
    std::vector<std::string> cells = Split(text, '\t');
    auto bad = [&](const std::string& why) {
        row.error = std::string(kTablePath) + ":" + std::to_string(line) + ": " + why;
        return row;
    };
    if (cells.size() != 6) return bad("expected 6 tab-separated columns, found " + std::to_string(cells.size()));
    row.rom = cells[0];
    const std::string& judge = cells[1];
    if (judge == "status") {
        row.judge = Judge::kStatus;
    } else if (judge == "nestest") {
        row.judge = Judge::kNestest;
    } else if (judge == "smoke") {
        row.judge = Judge::kSmoke;
    } else if (judge == "look") {
        row.judge = Judge::kLook;
    } else if (StartsWith(judge, "text:") && judge.size() > 5) {
        row.judge = Judge::kText;
        row.accepted = Split(judge.substr(5), '|');
    } else if (StartsWith(judge, "crc:") && judge.size() == 12) {
        row.judge = Judge::kCrc;
        std::string crc = judge.substr(4);
        for (char& c : crc) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (crc.find_first_not_of("0123456789abcdef") != std::string::npos) return bad("bad CRC in " + judge);
        row.accepted = {crc};
    } else {
        return bad("unknown judge \"" + judge + "\"");
    }
    char* end = nullptr;
    row.frames = strtol(cells[2].c_str(), &end, 10);
    if (cells[2].empty() || *end || row.frames <= 0) return bad("bad frame count \"" + cells[2] + "\"");
    if (cells[3] != "-") row.options = Split(cells[3], ' ');
    const std::string& expect = cells[4];
    if (row.judge == Judge::kLook && !StartsWith(expect, "fail:"))
        return bad("a look row is a wrong picture: its outcome is fail:CRC of today's picture, not \"" + expect + "\"");
    if (expect == "pass") {
        row.expectPass = true;
    } else if (expect == "fail" || (StartsWith(expect, "fail:") && expect.size() > 5)) {
        row.expectPass = false;
        if (expect.size() > 5) row.failureText = expect.substr(5);
        if (row.judge == Judge::kLook) {
            for (char& c : row.failureText) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            if (row.failureText.size() != 8 ||
                row.failureText.find_first_not_of("0123456789abcdef") != std::string::npos)
                return bad("bad CRC in " + expect);
        }
    } else {
        return bad("expected outcome must be pass, fail or fail:TEXT, not \"" + expect + "\"");
    }
    row.reason = cells[5] == "-" ? "" : cells[5];
    if (!row.expectPass && row.reason.empty()) return bad("a row expected to fail needs its reason");
    if (row.expectPass && !row.reason.empty()) return bad("a row expected to pass takes no reason (use -)");
    return row;
}

std::vector<Row> LoadTable() {
    std::vector<Row> rows;
    std::ifstream in(kTablePath);
    if (!in) {
        Row missing;
        missing.rom = "expected.tsv";
        missing.error = std::string("cannot read ") + kTablePath;
        return {missing};
    }
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty() || text[0] == '#') continue;
        rows.push_back(ParseRow(text, line));
        for (size_t i = 0; i + 1 < rows.size(); ++i)
            if (rows[i].rom == rows.back().rom) rows.back().secondRun = true;
        // A ROM may come back with other options (a scripted press, say), never with the same ones.
        for (size_t i = 0; i + 1 < rows.size(); ++i)
            if (rows[i].rom == rows.back().rom && rows[i].options == rows.back().options && rows.back().error.empty())
                rows.back().error =
                    std::string(kTablePath) + ":" + std::to_string(line) + ": " + rows.back().rom + " is listed twice";
    }
    return rows;
}

std::string TestName(const testing::TestParamInfo<Row>& info) {
    std::string name;
    for (char c : info.param.rom) name.push_back(isalnum(static_cast<unsigned char>(c)) ? c : '_');
    // The row of a ROM's second run carries its options in its name.
    if (info.param.secondRun)
        for (const std::string& option : info.param.options)
            for (char c : "_" + option) name.push_back(isalnum(static_cast<unsigned char>(c)) ? c : '_');
    // A bad row (a repeated ROM among them) keeps its line number, so every name stays unique.
    return info.param.error.empty() ? name : name + "_line" + std::to_string(info.param.line);
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct RunResult {
    int exitCode = -1;
    std::string output;  // standard output
    std::string errors;  // standard error
};

// The runner as a child process, with HOME in a fresh folder under the build tree.
RunResult RunHeadless(const std::vector<std::string>& arguments, const test_support::TemporaryDirectory& home) {
    std::string errorsPath = home.File("stderr.txt");
    std::string command = "HOME=" + Quote(home.Path()) + " " + Quote(KESTALUNE_SUITE_RUNNER);
    for (const std::string& argument : arguments) command += " " + Quote(argument);
    command += " 2>" + Quote(errorsPath);
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::vector<uint8_t> errors = test_support::ReadWholeFile(errorsPath);
    result.errors.assign(errors.begin(), errors.end());
    return result;
}

// The last `count` lines of the text.
std::string LastLines(const std::string& text, int count) {
    size_t at = text.size();
    if (at && text[at - 1] == '\n') --at;
    while (count-- > 0 && at != std::string::npos && at > 0) at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at + 1);
}

// The screen without its trailing blanks and empty rows, for messages.
std::string Compact(const std::string& screen) {
    std::string compact, line;
    std::istringstream in(screen);
    while (std::getline(in, line)) {
        line.erase(line.find_last_not_of(' ') + 1);
        if (!line.empty()) compact += line + "\n";
    }
    return compact;
}

struct Outcome {
    bool passed;
    std::string detail;  // what the ROM or the runner said
};

// The trace against the reference log on PC, bytes, A, X, Y, P, SP and the cycle count.
std::string CompareNestestTrace(const std::string& tracePath, const std::string& logPath) {
    std::ifstream expected(logPath), actual(tracePath);
    if (!expected) return "cannot read " + logPath;
    int line = 0;
    for (std::string want, got; std::getline(expected, want);) {
        ++line;
        if (!std::getline(actual, got)) return "the trace ends before line " + std::to_string(line);
        size_t wantCycles = want.find("CYC:"), gotCycles = got.find("CYC:");
        bool same = got.size() >= 73 && want.size() >= 73 && got.compare(0, 16, want, 0, 16) == 0 &&
                    got.compare(48, 25, want, 48, 25) == 0 && gotCycles != std::string::npos &&
                    wantCycles != std::string::npos && got.substr(gotCycles) == want.substr(wantCycles);
        if (!same) return "trace line " + std::to_string(line) + ":\n  want " + want + "\n  got  " + got;
    }
    return line == 0 ? "the reference log is empty" : "";
}

// "own:NAME" is one of our assembled test programs; other paths are in the public folder.
std::string RomFile(const std::string& roms, const std::string& rom) {
    constexpr const char kOwn[] = "own:";
    if (rom.rfind(kOwn, 0) == 0) return std::string(KESTALUNE_TESTROM_DIR) + "/" + rom.substr(sizeof kOwn - 1);
    return roms + "/" + rom;
}

Outcome JudgeRow(const Row& row, const std::string& roms, const test_support::TemporaryDirectory& home) {
    std::vector<std::string> arguments = {"--frames", std::to_string(row.frames)};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    std::string tracePath = home.File("nestest.trace");
    switch (row.judge) {
        case Judge::kStatus: arguments.push_back("--test-rom"); break;
        case Judge::kNestest: arguments.insert(arguments.end(), {"--nestest", "--trace", tracePath}); break;
        case Judge::kText: arguments.push_back("--screen-text"); break;
        case Judge::kCrc:
        case Judge::kLook: arguments.push_back("--frame-crc"); break;
        case Judge::kSmoke: break;
    }
    arguments.push_back(RomFile(roms, row.rom));
    RunResult run = RunHeadless(arguments, home);
    std::string said = run.output + run.errors;
    std::string exitText = "exit status " + std::to_string(run.exitCode);

    switch (row.judge) {
        case Judge::kStatus: return {run.exitCode == 0, exitText + "\n" + said};
        case Judge::kNestest: {
            if (run.exitCode != 0) return {false, exitText + "\n" + said};
            std::string difference = CompareNestestTrace(tracePath, roms + "/other/nestest.log");
            if (!difference.empty()) return {false, difference};
            bool zero = said.find("nestest results $02=00 $03=00") != std::string::npos;
            return {zero, zero ? "trace matches, $02 and $03 are 0" : said};
        }
        case Judge::kText: {
            std::string screen = LastLines(run.output, 30);
            bool shown = false;
            for (const std::string& text : row.accepted) shown = shown || screen.find(text) != std::string::npos;
            return {run.exitCode == 0 && shown, exitText + "\n" + Compact(screen) + run.errors};
        }
        case Judge::kCrc: {
            bool same = run.exitCode == 0 && run.output.find("frame crc32 " + row.accepted[0]) != std::string::npos;
            return {same, exitText + "\n" + LastLines(run.output, 1) + run.errors};
        }
        // Nobody has found this picture right, so no CRC of it can pass.
        case Judge::kLook: return {false, exitText + "\n" + LastLines(run.output, 1) + run.errors};
        case Judge::kSmoke: return {run.exitCode == 0, exitText + "\n" + run.errors};
    }
    return {false, "unknown judge"};
}

class RomSuite : public testing::TestWithParam<Row> {};

TEST_P(RomSuite, BehavesAsListed) {
    const Row& row = GetParam();
    ASSERT_EQ(row.error, "");
    KESTALUNE_REQUIRE_TESTROMS(roms);
    ASSERT_TRUE(std::filesystem::is_regular_file(RomFile(roms, row.rom)))
        << row.rom << " is missing from " << roms << " (line " << row.line << " of expected.tsv)";
    test_support::TemporaryDirectory home;
    ASSERT_FALSE(home.Path().empty());

    Outcome outcome = JudgeRow(row, roms, home);
    if (row.expectPass) {
        EXPECT_TRUE(outcome.passed) << row.rom << " fails:\n" << outcome.detail;
        return;
    }
    EXPECT_FALSE(outcome.passed) << row.rom << " now passes: update the table (line " << row.line
                                 << " of expected.tsv lists it as failing: " << row.reason << ")";
    // The marker tools/test_summary.py counts: this pass is a failure the table expects.
    if (!outcome.passed) std::cout << "[  XFAIL   ] " << row.rom << ": " << row.reason << std::endl;
    if (!outcome.passed && !row.failureText.empty()) {
        std::string shown = row.judge == Judge::kLook ? "frame crc32 " + row.failureText : row.failureText;
        bool same = outcome.detail.find(shown) != std::string::npos;
        if (row.judge == Judge::kLook) {
            EXPECT_TRUE(same) << row.rom << "'s picture changed from the wrong one of CRC " << row.failureText << " ("
                              << row.reason << "): look at it (--png); if it is right now, make the row"
                              << " crc:HEX, pass (line " << row.line << " of expected.tsv):\n"
                              << outcome.detail;
        } else {
            EXPECT_TRUE(same) << row.rom << " fails differently from the table's \"" << row.failureText << "\":\n"
                              << outcome.detail;
        }
    }
    RecordProperty("expected_failure", row.reason);
}

INSTANTIATE_TEST_SUITE_P(Roms, RomSuite, testing::ValuesIn(LoadTable()), TestName);

}  // namespace
