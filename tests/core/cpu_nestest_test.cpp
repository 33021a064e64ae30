// The exhaustive CPU test in its automated mode, compared line by line with its reference log.
#include <cstring>
#include <sstream>

#include "core/address_space.h"
#include "core/cpu.h"
#include "core/cpu_trace.h"
#include "core/machine.h"
#include "test_support.h"

namespace {

// Both tests refill this with the 16384 bytes behind the image's 16-byte header. It must be full
// before the CPU reads through ReadNestestPrg, which indexes it unchecked.
std::vector<uint8_t> nestestPrg;

uint8_t ReadNestestPrg(uint16_t address) {
    // The mask mirrors one 16 KiB bank across $8000-$FFFF: $8000 and $C000 both give byte 0, $FFFC
    // gives byte $3FFC.
    return nestestPrg[address & 0x3FFF];
}

struct LogLine {
    std::string pc, a, x, y, p, sp, cycles;
};

// The fields the log fixes: PC, A, X, Y, P, SP and the cycle count.
LogLine ParseLogLine(const std::string& line) {
    LogLine parsed;
    parsed.pc = line.substr(0, 4);
    auto field = [&](const char* name) {
        // find stops at the first match, so the label P: gives the status because the log prints
        // it ahead of SP:, which also contains P:.
        size_t at = line.find(name);
        if (at == std::string::npos) return std::string("?");
        size_t start = at + strlen(name);
        size_t end = line.find(' ', start);
        // The last field on a line has no space behind it and runs to the end.
        return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    };
    parsed.a = field("A:");
    parsed.x = field("X:");
    parsed.y = field("Y:");
    parsed.p = field("P:");
    parsed.sp = field("SP:");
    parsed.cycles = field("CYC:");
    return parsed;
}

TEST(Nestest, TraceMatchesTheReferenceLogToItsLastLine) {
    KESTALUNE_REQUIRE_TESTROMS(roms);
    std::vector<uint8_t> image = test_support::ReadWholeFile(roms + "/other/nestest.nes");
    ASSERT_EQ(image.size(), 16u + 16384u + 8192u);
    nestestPrg.assign(image.begin() + 16, image.begin() + 16 + 16384);
    std::ifstream logFile(roms + "/other/nestest.log");
    std::vector<std::string> expected;
    for (std::string line; std::getline(logFile, line);) expected.push_back(line);
    ASSERT_EQ(expected.size(), 8991u);

    InitCpu();
    isPal = 0;
    // Clearing the whole range first drops handlers an earlier test left; the RAM and program
    // handlers must follow, or this would wipe them too.
    SetReadHandler(0x0000, 0xFFFF, nullptr);
    SetWriteHandler(0x0000, 0xFFFF, nullptr);
    InstallRamHandlers();
    FillRamPowerOnPattern();
    SetReadHandler(0x8000, 0xFFFF, ReadNestestPrg);
    PowerCpu();
    // PowerCpu leaves a reset request, which would load PC from the vector and set P anew.
    // Dropping it lets the run start at $C000 with the register values set here.
    Cpu::cpu.pendingInterrupts = 0;
    Cpu::cpu.pc = 0xC000;
    Cpu::cpu.s = 0xFD;
    Cpu::cpu.p = 0x24;
    cycleTimestampBase = 0;
    cycleTimestamp = 7;

    FILE* trace = tmpfile();
    ASSERT_NE(trace, nullptr);
    // The loop runs whole slices of 341 dots until cycle 26560, so the trace can go on past the
    // log's last line; the size check below therefore asks for at least as many lines.
    SetCpuTrace(trace);
    while (cycleTimestamp < 26560) RunCpu(341);
    SetCpuTrace(nullptr);

    rewind(trace);
    std::vector<std::string> actual;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, trace)) {
        std::string line = buffer;
        // fgets keeps the newline that getline dropped from the expected lines.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        actual.push_back(line);
    }
    fclose(trace);
    ASSERT_GE(actual.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i) {
        LogLine want = ParseLogLine(expected[i]);
        LogLine got = ParseLogLine(actual[i]);
        SCOPED_TRACE("log line " + std::to_string(i + 1) + "\n  want: " + expected[i] + "\n  got:  " + actual[i]);
        ASSERT_EQ(got.pc, want.pc);
        ASSERT_EQ(got.a, want.a);
        ASSERT_EQ(got.x, want.x);
        ASSERT_EQ(got.y, want.y);
        ASSERT_EQ(got.p, want.p);
        ASSERT_EQ(got.sp, want.sp);
        ASSERT_EQ(got.cycles, want.cycles);
    }
    // Both result bytes are 00 when every official and unofficial check passed.
    EXPECT_EQ(WorkRam()[2], 0x00);
    EXPECT_EQ(WorkRam()[3], 0x00);
}

// The disassembly follows the reference log's layout, column for column, on its own lines.
TEST(Nestest, DisassemblyColumnsMatchTheReferenceLog) {
    KESTALUNE_REQUIRE_TESTROMS(roms);
    std::ifstream logFile(roms + "/other/nestest.log");
    std::string first;
    std::getline(logFile, first);
    std::vector<uint8_t> image = test_support::ReadWholeFile(roms + "/other/nestest.nes");
    ASSERT_GE(image.size(), 16u + 16384u);
    nestestPrg.assign(image.begin() + 16, image.begin() + 16 + 16384);
    InitCpu();
    SetReadHandler(0x8000, 0xFFFF, ReadNestestPrg);
    Cpu::cpu.pc = 0xC000;
    Cpu::cpu.s = 0xFD;
    Cpu::cpu.p = 0x24;
    cycleTimestampBase = 0;
    cycleTimestamp = 7;
    // Nothing has run yet: the line describes the instruction at PC with the registers set above.
    std::string line = FormatTraceLine();
    // Up to the PPU column, which depends on the picture unit's position.
    EXPECT_EQ(line.substr(0, 74), first.substr(0, 74));
    EXPECT_EQ(line.substr(line.find("CYC:")), "CYC:7");
}

}  // namespace
