// The CPU rules that are easy to get wrong, each checked with a few bytes of 6502 code served
// through logging handlers: interrupt latency, dummy reads, cycle counts, undocumented opcodes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/address_space.h"
#include "core/cpu.h"
#include "core/machine.h"

namespace {

using Cpu::cpu;

constexpr uint16_t kCodeStart = 0x8000;
constexpr uint16_t kNmiHandler = 0x9000;
constexpr uint16_t kIrqHandler = 0xA000;

// Registers of the test machine, like a board's: they act on the CPU during the write.
constexpr uint16_t kIrqLine = 0x4020;      // non-zero asserts the board IRQ, zero releases it
constexpr uint16_t kNmiNow = 0x4021;       // TriggerNmi
constexpr uint16_t kNmiDelayed = 0x4022;   // TriggerNmiDelayed, as the PPU does for a late $2000 write
constexpr uint16_t kStealCycles = 0x4023;  // three ReadCycle accesses, like a short DMA

// Column 2 of the opcode table without $A2, which is LDX immediate, and $82, $C2 and $E2, which
// are two-byte NOPs. Twelve opcodes remain, the same twelve the JAM test lists.
constexpr bool IsJam(uint8_t opcode) {
    return (opcode & 0x0F) == 0x02 && opcode != 0x82 && opcode != 0xA2 && opcode != 0xC2 && opcode != 0xE2;
}
// The contents of handler-served data memory: distinct for addresses that share a low byte.
constexpr uint8_t Pattern(int address) {
    // High byte XOR low byte: $1000 holds $10, $1100 holds $11 and $10FF holds $EF. An access that
    // forgets the carry into the high byte therefore delivers a different value, not just a
    // different address.
    return static_cast<uint8_t>((address & 0xFF) ^ (address >> 8));
}

struct BusRead {
    uint16_t address;
    uint32_t timestamp;  // cycleTimestamp when the handler ran
};
struct BusWrite {
    uint16_t address;
    uint8_t value;
    bool operator==(const BusWrite&) const = default;
};
// The CPU as an instruction begins, before it has had any effect. P and S here are what the
// previous instruction or an interrupt entry left behind.
struct Fetch {
    uint16_t pc;
    uint8_t p, s;
    int reported;    // what CpuCycleHook received at this fetch
    uint32_t start;  // cycleTimestamp when the opcode was read
};

// Every address is served by logging handlers over one 64 KiB array; only the zero page and
// the stack page live in work RAM, where the CPU goes directly.
struct TestBus {
    uint8_t memory[0x10000];
    std::vector<BusRead> reads;
    std::vector<BusWrite> writes;
    std::vector<Fetch> fetches;
};
// The handlers and the hook are plain functions with no context argument, so the memory and the
// logs they share have to be global. SetUp refills the memory and empties the logs.
TestBus testBus;

uint8_t LoggedRead(uint16_t address) {
    testBus.reads.push_back({address, cycleTimestamp});
    return testBus.memory[address];
}

void LoggedWrite(uint16_t address, uint8_t value) {
    testBus.writes.push_back({address, value});
    // The byte is stored before the register acts, and the register acts while the STA is still
    // executing. A request raised here is therefore already recorded when the CPU reaches the next
    // instruction boundary.
    testBus.memory[address] = value;
    if (address == kIrqLine) {
        if (value)
            IrqAssert(kIrqBoard);
        else
            IrqRelease(kIrqBoard);
    }
    if (address == kNmiNow) TriggerNmi();
    if (address == kNmiDelayed) TriggerNmiDelayed();
    // ReadCycle goes through LoggedRead and charges one cycle per call, so this write makes an
    // absolute STA take 4 + 3 cycles and adds $0200, $0201 and $0202 to the read log.
    if (address == kStealCycles)
        for (int i = 0; i < 3; ++i) ReadCycle(static_cast<uint16_t>(0x0200 + i));
}

// Called right after each opcode fetch, while PC still points at the opcode.
void RecordFetch(int cycles) {
    // The opcode fetch is the newest entry in the read log because the code lies in handler-served
    // memory, so its timestamp is the instruction's start. With an empty log there is none to take
    // and 0 stands in.
    uint32_t start = testBus.reads.empty() ? 0 : testBus.reads.back().timestamp;
    testBus.fetches.push_back({cpu.pc, cpu.p, cpu.s, cycles, start});
}

std::string Words(const std::vector<uint16_t>& values) {
    std::string text;
    char buffer[8];
    for (uint16_t value : values) {
        snprintf(buffer, sizeof buffer, "%04X ", value);
        text += buffer;
    }
    return text;
}
std::string Writes(const std::vector<BusWrite>& writes) {
    std::string text;
    char buffer[16];
    for (const BusWrite& write : writes) {
        snprintf(buffer, sizeof buffer, "%04X=%02X ", write.address, write.value);
        text += buffer;
    }
    return text;
}
std::string Bytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    // Two digits, a space and the terminator fill this exactly; a longer format would be cut off.
    char buffer[4];
    for (uint8_t byte : bytes) {
        snprintf(buffer, sizeof buffer, "%02X ", byte);
        text += buffer;
    }
    return text;
}

// A typical test or table row goes through fixed steps: SetUp builds a powered-on machine, Place
// and Poke fill memory, StartAt replaces the pending reset with a chosen PC and status, and
// RunUntilJammed runs until the JAM behind the program. The logs then answer the questions:
// Executed for the path, Duration for cycles, DataReads and AllReads for bus traffic, Stacked for
// what was pushed.
class CpuRules : public ::testing::Test {
  protected:
    // Table tests call this again for each row, so it has to undo what the row before changed:
    // handlers, both memories, vectors, region and logs.
    void SetUp() override {
        InitCpu();
        isPal = 0;
        SetReadHandler(0x0000, 0xFFFF, LoggedRead);
        SetWriteHandler(0x0000, 0xFFFF, LoggedWrite);
        for (int address = 0; address < 0x8000; ++address) testBus.memory[address] = Pattern(address);
        // Code space is JAM wherever a test placed nothing, so every program ends by locking up.
        memset(testBus.memory + 0x8000, 0x02, 0x8000);
        // The vectors lie inside the range just filled with JAM, so they have to be written after
        // the fill.
        SetVector(0xFFFA, kNmiHandler);
        SetVector(0xFFFC, kCodeStart);
        SetVector(0xFFFE, kIrqHandler);
        memset(WorkRam(), 0, 0x800);
        CpuCycleHook = RecordFetch;
        PowerCpu();
        // Last, so that the logs hold nothing from the setup itself.
        ClearLogs();
    }

    void TearDown() override {
        // The CPU, its handler tables and the region flag are global and outlive the fixture;
        // without this, later tests in the same program would go on logging into testBus and
        // calling RecordFetch.
        CpuCycleHook = nullptr;
        SetReadHandler(0x0000, 0xFFFF, nullptr);
        SetWriteHandler(0x0000, 0xFFFF, nullptr);
        isPal = 0;
    }

    static void ClearLogs() {
        testBus.reads.clear();
        testBus.writes.clear();
        testBus.fetches.clear();
    }
    static void SetVector(uint16_t at, uint16_t target) {
        testBus.memory[at] = static_cast<uint8_t>(target);
        testBus.memory[at + 1] = static_cast<uint8_t>(target >> 8);
    }
    static void Place(uint16_t at, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) testBus.memory[(at + i) & 0xFFFF] = bytes[i];
    }
    // Set memory: below $100 the zero page in work RAM, otherwise the handler-served array.
    static void Poke(const std::vector<std::pair<uint16_t, uint8_t>>& bytes) {
        // The split is at $100, not at the end of the stack page: a value poked to $0100 goes into
        // the handler array and not into work RAM. The pointer-wrap rows use that to plant a wrong
        // high byte behind $FF.
        for (const auto& [address, value] : bytes) {
            if (address < 0x100)
                WorkRam()[address] = value;
            else
                testBus.memory[address] = value;
        }
    }
    // Skip the reset and start at pc with the given status; the stack pointer is $FD.
    static void StartAt(uint16_t pc, uint8_t p) {
        // PowerCpu leaves a reset request; were it still set, the first thing to happen would be a
        // jump through the reset vector, and the PC and P given here would be lost. Tests that
        // want a request pending must set it after this call.
        cpu.pendingInterrupts = 0;
        cpu.pc = pc;
        cpu.p = p;
        // Both status copies start equal, the same state CpuAfterStateLoad leaves them in.
        cpu.savedStatus = p;
        cpu.s = 0xFD;
    }
    static bool RunUntilJammed() {
        // The limit of 100 slices, about 11,000 NTSC CPU cycles, turns a program that never
        // reaches a JAM into a failed assertion instead of a hang. One JAM costs more than a slice
        // holds, so the loop ends with a single JAM fetched and the budget overdrawn.
        for (int slice = 0; slice < 100 && !cpu.jammed; ++slice) RunCpu(341);
        return cpu.jammed != 0;
    }
    // Addresses of the executed instructions, up to and including the first JAM.
    static std::vector<uint16_t> Executed() {
        std::vector<uint16_t> pcs;
        for (const Fetch& fetch : testBus.fetches) {
            pcs.push_back(fetch.pc);
            // A jammed CPU fetches the same opcode again and again, so the list is cut at the
            // first JAM. Expected lists therefore end with the JAM's address.
            if (IsJam(testBus.memory[fetch.pc])) break;
        }
        return pcs;
    }
    // Handler reads outside the code space, in order.
    static std::vector<uint16_t> DataReads() {
        // Zero-page operands and stack accesses do not show up, since the CPU takes those straight
        // from work RAM and no handler sees them.
        std::vector<uint16_t> addresses;
        for (const BusRead& read : testBus.reads)
            if (read.address < 0x8000) addresses.push_back(read.address);
        return addresses;
    }
    static std::vector<uint16_t> AllReads() {
        std::vector<uint16_t> addresses;
        for (const BusRead& read : testBus.reads) addresses.push_back(read.address);
        return addresses;
    }
    // What is on the stack above S, up to the starting $01FD.
    static std::vector<uint8_t> Stacked() {
        std::vector<uint8_t> bytes;
        // Lowest address first means latest push first. After an interrupt entry S is $FA, so this
        // returns $1FB, $1FC and $1FD: P, PC low, PC high. With S still $FD the result is empty.
        for (int address = 0x100 + cpu.s + 1; address <= 0x1FD; ++address) bytes.push_back(WorkRam()[address]);
        return bytes;
    }
    // Cycles from the start of instruction i to the start of the next one.
    static int Duration(size_t i) {
        // Measured between opcode reads, so whatever happens between the two counts too:
        // page-crossing cycles, stolen cycles and an interrupt entry. at() throws when instruction
        // i has no successor in the log.
        return static_cast<int>(testBus.fetches.at(i + 1).start - testBus.fetches.at(i).start);
    }
};

// ---------------------------------------------------------------------------------------------
// Power and reset

TEST_F(CpuRules, PowerOnStartsAtTheResetVectorWithOnlyIAndStackPointerZero) {
    cpu.a = cpu.x = cpu.y = 0x55;
    cpu.s = 0x80;
    cpu.p = 0xFF;
    cpu.jammed = 1;
    cycleTimestamp = 1234;
    PowerCpu();
    EXPECT_EQ(cycleTimestamp, 0u);
    EXPECT_EQ(cpu.pendingInterrupts, kResetRequest);
    // Changing the vector after PowerCpu works because PowerCpu leaves the reset as a request; the
    // vector is fetched when the CPU first runs.
    SetVector(0xFFFC, 0x8123);
    Place(0x8123, {0xA9, 0x11,  // LDA #$11
                   0x48,        // PHA
                   0xA9, 0x22,  // LDA #$22
                   0x48});      // PHA
    ASSERT_TRUE(RunUntilJammed());
    ASSERT_GE(testBus.fetches.size(), 1u);
    const Fetch& first = testBus.fetches[0];
    EXPECT_EQ(first.pc, 0x8123);
    EXPECT_EQ(first.p, 0x04);
    EXPECT_EQ(first.s, 0x00);
    EXPECT_EQ(first.start, 0u);  // the reset itself costs nothing
    // The vectors are read through the read table.
    ASSERT_GE(testBus.reads.size(), 2u);
    EXPECT_EQ(testBus.reads[0].address, 0xFFFC);
    EXPECT_EQ(testBus.reads[1].address, 0xFFFD);
    // The first push lands at $0100, the next wraps to $01FF; neither goes through a handler.
    EXPECT_EQ(WorkRam()[0x100], 0x11);
    // S goes from $00 to $FF to $FE, and the stack address stays within page 1.
    EXPECT_EQ(WorkRam()[0x1FF], 0x22);
    EXPECT_EQ(cpu.s, 0xFE);
    EXPECT_TRUE(testBus.writes.empty()) << Writes(testBus.writes);
}

TEST_F(CpuRules, ResetKeepsRegistersAndDropsEveryOtherRequest) {
    Place(kCodeStart, {0xEA});  // NOP
    StartAt(0x8500, 0xFF);
    cpu.a = 0x11;
    cpu.x = 0x22;
    cpu.y = 0x33;
    cpu.s = 0x80;
    IrqAssert(kIrqBoard | kIrqFrameCounter);
    TriggerNmi();
    TriggerNmiDelayed();
    ResetCpu();
    EXPECT_EQ(cpu.pendingInterrupts, kResetRequest);
    ASSERT_TRUE(RunUntilJammed());
    // A NOP and the JAM behind it. Had an NMI request survived the reset, $9000 would appear in
    // this list.
    EXPECT_EQ(Words(Executed()), Words({0x8000, 0x8001}));
    EXPECT_EQ(testBus.fetches[0].p, 0x04);
    EXPECT_EQ(testBus.fetches[0].s, 0x80);
    EXPECT_EQ(cpu.a, 0x11);
    EXPECT_EQ(cpu.x, 0x22);
    EXPECT_EQ(cpu.y, 0x33);
}

// ---------------------------------------------------------------------------------------------
// Interrupt latency and priority

struct InterruptCase {
    const char* name;
    uint8_t p;                     // status before the first instruction
    uint32_t pending;              // requests before the first instruction
    std::vector<uint8_t> program;  // at $8000
    std::vector<uint16_t> executed;
    std::vector<uint8_t> stacked;  // P, PC low, PC high of an entry (or what BRK pushed)
};

// First row traced: CLI at $8000 clears I, but the IRQ test after it still goes by the old flag,
// so the NOP at $8001 runs before the entry. The entry pushes $8002 and P = $20, which gives $20,
// $02, $80 from the top of the stack. RTI differs: the IRQ is taken at once and pushes $8010
// before anything there has run. In the BRK row the pushed status is $30 because B is set, and no
// second entry follows.
const InterruptCase kInterruptCases[] = {
    {"IrqAfterTheInstructionFollowingCli",
     0x24,
     kIrqBoard,
     {0x58,   // CLI
      0xEA,   // NOP
      0xEA},  // NOP
     {0x8000, 0x8001, 0xA000, 0xA001, 0xA002},
     {0x20, 0x02, 0x80}},
    {"FrameCounterSourceIsAnIrq",
     0x24,
     kIrqFrameCounter,
     {0x58, 0xEA, 0xEA},  // CLI, NOP, NOP
     {0x8000, 0x8001, 0xA000, 0xA001, 0xA002},
     {0x20, 0x02, 0x80}},
    {"DmcSourceIsAnIrq",
     0x24,
     kIrqDmc,
     {0x58, 0xEA, 0xEA},  // CLI, NOP, NOP
     {0x8000, 0x8001, 0xA000, 0xA001, 0xA002},
     {0x20, 0x02, 0x80}},
    {"IrqRightAfterSeiAndPushedStatusHasI",
     0x24,
     kIrqBoard,
     {0x58,   // CLI
      0x78,   // SEI: the IRQ test after it still sees I clear
      0xEA},  // NOP
     {0x8000, 0x8001, 0xA000, 0xA001, 0xA002},
     {0x24, 0x02, 0x80}},
    {"PlpClearingIActsOneInstructionLate",
     0x24,
     kIrqBoard,
     {0xA9, 0x20,  // LDA #$20
      0x48,        // PHA
      0x28,        // PLP
      0xEA,        // NOP
      0xEA},       // NOP
     {0x8000, 0x8002, 0x8003, 0x8004, 0xA000, 0xA001, 0xA002},
     {0x20, 0x05, 0x80}},
    {"RtiClearingIActsAtOnce",
     0x24,
     kIrqBoard,
     {0xA9, 0x80,  // LDA #$80
      0x48,        // PHA
      0xA9, 0x10,  // LDA #$10
      0x48,        // PHA
      0xA9, 0x20,  // LDA #$20
      0x48,        // PHA
      0x40},       // RTI to $8010 with I clear
     {0x8000, 0x8002, 0x8003, 0x8005, 0x8006, 0x8008, 0x8009, 0xA000, 0xA001, 0xA002},
     {0x20, 0x10, 0x80}},
    {"NoIrqDirectlyAfterBrk",
     0x24,
     kIrqBoard,
     {0xA9, 0x20,   // LDA #$20
      0x48,         // PHA
      0x28,         // PLP: I clear from the next instruction on
      0x00, 0xFF},  // BRK and its padding byte
     {0x8000, 0x8002, 0x8003, 0x8004, 0xA000, 0xA001, 0xA002},
     {0x30, 0x06, 0x80}},
    {"NmiIsTakenWhileIIsSet",
     0x24,
     0,
     {0x8D, 0x21, 0x40,  // STA $4021: NMI
      0xEA},             // NOP
     {0x8000, 0x9000, 0x9001, 0x9002},
     {0x24, 0x03, 0x80}},
    {"NmiWinsOverIrqAndOnlyOneEntryHappens",
     0x24,
     kIrqBoard,
     {0xA9, 0x20,        // LDA #$20
      0x48,              // PHA
      0x28,              // PLP
      0x8D, 0x21, 0x40,  // STA $4021: NMI while the IRQ is wanted too
      0xEA},             // NOP
     {0x8000, 0x8002, 0x8003, 0x8004, 0x9000, 0x9001, 0x9002},
     {0x20, 0x07, 0x80}},
    {"DelayedNmiWaitsForOneMoreInstruction",
     0x24,
     0,
     {0x8D, 0x22, 0x40,  // STA $4022: delayed NMI
      0xEA,              // NOP
      0xEA},             // NOP
     {0x8000, 0x8003, 0x9000, 0x9001, 0x9002},
     {0x24, 0x04, 0x80}},
    {"ResetThenNmiAfterTheFirstInstruction",
     0xFF,
     kResetRequest | kNmiRequest,
     {0xEA,   // NOP
      0xEA},  // NOP
     {0x8000, 0x9000, 0x9001, 0x9002},
     {0x24, 0x01, 0x80}},
    {"ReleasedIrqIsNotTaken",
     0x24,
     kIrqBoard,
     {0x8D, 0x20, 0x40,  // STA $4020 with A = 0: release
      0x58,              // CLI
      0xEA,              // NOP
      0xEA},             // NOP
     {0x8000, 0x8003, 0x8004, 0x8005, 0x8006},
     {}},
    // The I flag changed some instructions before the line goes up, with nothing pending in
    // between: the new flag decides at once.
    {"IrqRaisedAFewInstructionsAfterCliIsTakenAtOnce",
     0x24,
     0,
     {0x58,              // CLI
      0xEA,              // NOP
      0xA9, 0x01,        // LDA #1
      0x8D, 0x20, 0x40,  // STA $4020: IRQ
      0xEA,              // NOP
      0xEA},             // NOP
     {0x8000, 0x8001, 0x8002, 0x8004, 0xA000, 0xA001, 0xA002},
     {0x20, 0x07, 0x80}},
    {"IrqRaisedAFewInstructionsAfterSeiIsHeldOff",
     0x20,
     0,
     {0x78,              // SEI
      0xEA,              // NOP
      0xA9, 0x01,        // LDA #1
      0x8D, 0x20, 0x40,  // STA $4020: IRQ
      0xEA,              // NOP
      0xEA},             // NOP
     {0x8000, 0x8001, 0x8002, 0x8004, 0x8007, 0x8008, 0x8009},
     {}},
};

TEST_F(CpuRules, InterruptsAreTakenAtTheRightInstructionBoundary) {
    for (const InterruptCase& c : kInterruptCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Place(kNmiHandler, {0xEA, 0xEA});  // NOP, NOP
        Place(kIrqHandler, {0xEA, 0xEA});  // NOP, NOP
        Place(kCodeStart, c.program);
        StartAt(kCodeStart, c.p);
        cpu.pendingInterrupts = c.pending;
        ASSERT_TRUE(RunUntilJammed());
        EXPECT_EQ(Words(Executed()), Words(c.executed));
        // The stack also tells how many entries took place: two would leave six bytes, and in the
        // NMI-over-IRQ row just three are expected.
        EXPECT_EQ(Bytes(Stacked()), Bytes(c.stacked));
    }
}

// Entry costs 7 cycles, reported with the handler's first fetch, and reads the vector through
// the read table; P is pushed with B clear and bit 5 set, BRK and PHP push both set.
struct EntryCase {
    const char* name;
    uint8_t p;
    uint32_t pending;
    std::vector<uint8_t> program;
    uint16_t handler;
    uint32_t handlerStart;  // cycleTimestamp when the handler's first opcode is read
    int handlerReported;    // cycles the hook is told at that fetch
    uint16_t vector;
    uint8_t pushedP;
    uint8_t handlerP;  // P as the handler starts
};

const EntryCase kEntryCases[] = {
    {"Irq", 0xFB, kIrqBoard, {0xEA}, kIrqHandler, 7, 7 + 2, 0xFFFE, 0xEB, 0xFF},
    {"IrqWithBClearInP", 0x00, kIrqBoard, {0xEA}, kIrqHandler, 7, 7 + 2, 0xFFFE, 0x20, 0x04},
    {"Nmi", 0x00, 0, {0x8D, 0x21, 0x40}, kNmiHandler, 4 + 7, 7 + 2, 0xFFFA, 0x20, 0x04},
    {"NmiWithEveryBitSet", 0xFF, 0, {0x8D, 0x21, 0x40}, kNmiHandler, 4 + 7, 7 + 2, 0xFFFA, 0xEF, 0xFF},
    {"Brk", 0x00, 0, {0x00, 0xFF}, kIrqHandler, 7, 2, 0xFFFE, 0x30, 0x04},
};

TEST_F(CpuRules, InterruptEntryCostsSevenCyclesAndPushesTheRightStatus) {
    for (const EntryCase& c : kEntryCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Place(c.handler, {0xEA});
        Place(kCodeStart, c.program);
        StartAt(kCodeStart, c.p);
        cpu.pendingInterrupts = c.pending;
        ASSERT_TRUE(RunUntilJammed());
        const Fetch* handler = nullptr;
        for (const Fetch& fetch : testBus.fetches)
            if (fetch.pc == c.handler) handler = &fetch;
        ASSERT_NE(handler, nullptr);
        EXPECT_EQ(handler->start, c.handlerStart);
        EXPECT_EQ(handler->reported, c.handlerReported);
        EXPECT_EQ(handler->p, c.handlerP);
        EXPECT_EQ(handler->s, 0xFA);
        // Third push of the entry: $1FD has PC high, $1FC PC low, $1FB the status.
        EXPECT_EQ(WorkRam()[0x1FB], c.pushedP);
        // The vector pair is the last thing read before the handler's opcode.
        std::vector<uint16_t> reads = AllReads();
        // Searches the read log, not the fetch log, for the handler's opcode. At least two reads
        // have to come before it, or the indexes below would wrap around.
        size_t at = 0;
        while (at < reads.size() && reads[at] != c.handler) ++at;
        ASSERT_GE(at, 2u);
        EXPECT_EQ(reads[at - 2], c.vector);
        EXPECT_EQ(reads[at - 1], c.vector + 1);
    }
}

// PHP pushes B and bit 5 set; PLP and RTI take all eight bits as pulled.
struct StatusCase {
    const char* name;
    uint8_t p;
    std::vector<uint8_t> program;
    uint16_t next;  // the instruction where P is looked at
    uint8_t wantP;
    int pushedAt;  // -1: nothing to check on the stack
    uint8_t pushed;
};

const StatusCase kStatusCases[] = {
    {"PhpSetsBAndBit5", 0x00, {0x08}, 0x8001, 0x00, 0x1FD, 0x30},
    {"PhpOfEveryBit", 0xFF, {0x08}, 0x8001, 0xFF, 0x1FD, 0xFF},
    {"PlpTakesAllEightBits", 0x00, {0xA9, 0xFF, 0x48, 0x28}, 0x8004, 0xFF, -1, 0},
    {"PlpClearsBAndBit5Too", 0xFF, {0xA9, 0x00, 0x48, 0x28}, 0x8004, 0x00, -1, 0},
    {"RtiTakesAllEightBits",
     0x04,
     {0xA9, 0x80, 0x48, 0xA9, 0x10, 0x48, 0xA9, 0xDB, 0x48, 0x40},  // push $8010 and $DB, RTI
     0x8010,
     0xDB,
     -1,
     0},
};

TEST_F(CpuRules, PushedAndPulledStatusBits) {
    for (const StatusCase& c : kStatusCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Place(kCodeStart, c.program);
        Place(0x8010, {0xEA});
        StartAt(kCodeStart, c.p);
        ASSERT_TRUE(RunUntilJammed());
        const Fetch* next = nullptr;
        for (const Fetch& fetch : testBus.fetches)
            if (fetch.pc == c.next) next = &fetch;
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->p, c.wantP);
        if (c.pushedAt >= 0) {
            EXPECT_EQ(WorkRam()[c.pushedAt], c.pushed);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Addressing: dummy reads, page-crossing cycles, read-modify-write double writes

struct AccessCase {
    const char* name;
    std::vector<uint8_t> program;  // one instruction at $8000
    uint8_t x, y;
    int cycles;
    std::vector<uint16_t> dataReads;  // handler reads outside the code, in order
    std::vector<BusWrite> writes;
};

// A = $5A; the pointer at $40 holds $10FF; handler memory holds Pattern(address).
const AccessCase kAccessCases[] = {
    {"LdaAbsXCrossing", {0xBD, 0xFF, 0x10}, 1, 0, 5, {0x1000, 0x1100}, {}},
    {"LdaAbsXSamePage", {0xBD, 0xFF, 0x10}, 0, 0, 4, {0x10FF}, {}},
    {"LdaAbsYCrossing", {0xB9, 0xFF, 0x10}, 0, 1, 5, {0x1000, 0x1100}, {}},
    {"LdxAbsYCrossing", {0xBE, 0xFF, 0x10}, 0, 1, 5, {0x1000, 0x1100}, {}},
    {"LdyAbsXCrossing", {0xBC, 0xFF, 0x10}, 1, 0, 5, {0x1000, 0x1100}, {}},
    {"LaxAbsYCrossing", {0xBF, 0xFF, 0x10}, 0, 1, 5, {0x1000, 0x1100}, {}},
    {"OraAbsXCrossing", {0x1D, 0xF0, 0x10}, 0x20, 0, 5, {0x1010, 0x1110}, {}},
    {"AndAbsYCrossing", {0x39, 0xF0, 0x10}, 0, 0x20, 5, {0x1010, 0x1110}, {}},
    {"EorAbsXCrossing", {0x5D, 0xF0, 0x10}, 0x20, 0, 5, {0x1010, 0x1110}, {}},
    {"AdcAbsYCrossing", {0x79, 0xF0, 0x10}, 0, 0x20, 5, {0x1010, 0x1110}, {}},
    {"CmpAbsXCrossing", {0xDD, 0xF0, 0x10}, 0x20, 0, 5, {0x1010, 0x1110}, {}},
    {"SbcAbsYSamePage", {0xF9, 0xF0, 0x10}, 0, 0x0F, 4, {0x10FF}, {}},
    {"LdaIndirectYCrossing", {0xB1, 0x40}, 0, 1, 6, {0x1000, 0x1100}, {}},
    {"LdaIndirectYSamePage", {0xB1, 0x40}, 0, 0, 5, {0x10FF}, {}},
    {"CmpIndirectYCrossing", {0xD1, 0x40}, 0, 1, 6, {0x1000, 0x1100}, {}},
    {"LdaIndexedIndirectHasNoDummyRead", {0xA1, 0x3E}, 2, 0, 6, {0x10FF}, {}},
    {"NopAbsXCrossing", {0x1C, 0xFF, 0x10}, 1, 0, 5, {0x1000, 0x1100}, {}},
    {"NopAbsXSamePage", {0xFC, 0xFF, 0x10}, 0, 0, 4, {0x10FF}, {}},
    {"NopAbsoluteReadsItsAddress", {0x0C, 0x34, 0x12}, 0, 0, 4, {0x1234}, {}},
    {"StaAbsXCrossing", {0x9D, 0xFF, 0x10}, 1, 0, 5, {0x1000}, {{0x1100, 0x5A}}},
    {"StaAbsXSamePageStillDummyReads", {0x9D, 0xFF, 0x10}, 0, 0, 5, {0x10FF}, {{0x10FF, 0x5A}}},
    {"StaAbsYCrossing", {0x99, 0xFF, 0x10}, 0, 1, 5, {0x1000}, {{0x1100, 0x5A}}},
    {"StaIndirectYCrossing", {0x91, 0x40}, 0, 1, 6, {0x1000}, {{0x1100, 0x5A}}},
    {"StaIndirectYSamePage", {0x91, 0x40}, 0, 0, 6, {0x10FF}, {{0x10FF, 0x5A}}},
    {"StaIndexedIndirect", {0x81, 0x3E}, 2, 0, 6, {}, {{0x10FF, 0x5A}}},
    {"StaAbsolute", {0x8D, 0x07, 0x20}, 0, 0, 4, {}, {{0x2007, 0x5A}}},
    {"IncAbsoluteWritesOldThenNew", {0xEE, 0x07, 0x20}, 0, 0, 6, {0x2007}, {{0x2007, 0x27}, {0x2007, 0x28}}},
    {"DecAbsolute", {0xCE, 0x34, 0x12}, 0, 0, 6, {0x1234}, {{0x1234, 0x26}, {0x1234, 0x25}}},
    {"IncAbsXCrossing", {0xFE, 0xFF, 0x10}, 1, 0, 7, {0x1000, 0x1100}, {{0x1100, 0x11}, {0x1100, 0x12}}},
    {"AslAbsXSamePage", {0x1E, 0x00, 0x10}, 0, 0, 7, {0x1000, 0x1000}, {{0x1000, 0x10}, {0x1000, 0x20}}},
    {"SloAbsYCrossing", {0x1B, 0xFF, 0x10}, 0, 1, 7, {0x1000, 0x1100}, {{0x1100, 0x11}, {0x1100, 0x22}}},
    {"DcpIndirectYCrossing", {0xD3, 0x40}, 0, 1, 8, {0x1000, 0x1100}, {{0x1100, 0x11}, {0x1100, 0x10}}},
    {"IsbIndexedIndirect", {0xE3, 0x3E}, 2, 0, 8, {0x10FF}, {{0x10FF, 0xEF}, {0x10FF, 0xF0}}},
    {"LasAbsYCrossingHasNoExtraCycle", {0xBB, 0xFF, 0x10}, 0, 1, 4, {0x1000, 0x1100}, {{0x1100, 0x11}, {0x1100, 0x11}}},
    {"ShxAbsYCrossing", {0x9E, 0xFF, 0x10}, 1, 1, 5, {0x1000}, {{0x1100, 0x01}}},
    {"IncZeroPageUsesNoHandler", {0xE6, 0x10}, 0, 0, 5, {}, {}},
    {"IncZeroPageXUsesNoHandler", {0xF6, 0xF0}, 0x20, 0, 6, {}, {}},
    {"LdaZeroPageXUsesNoHandler", {0xB5, 0xF0}, 0x20, 0, 4, {}, {}},
};

TEST_F(CpuRules, IndexedAccessesMakeTheirDummyReadsAndCostTheirCycles) {
    for (const AccessCase& c : kAccessCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Place(kCodeStart, c.program);
        Poke({{0x40, 0xFF}, {0x41, 0x10}});
        StartAt(kCodeStart, 0x00);
        cpu.a = 0x5A;
        cpu.x = c.x;
        cpu.y = c.y;
        ASSERT_TRUE(RunUntilJammed());
        ASSERT_GE(testBus.fetches.size(), 2u);
        EXPECT_EQ(testBus.fetches[1].pc, static_cast<uint16_t>(kCodeStart + c.program.size()));
        EXPECT_EQ(Duration(0), c.cycles);
        EXPECT_EQ(Words(DataReads()), Words(c.dataReads));
        EXPECT_EQ(Writes(testBus.writes), Writes(c.writes));
    }
}

TEST_F(CpuRules, ReadModifyWriteOnZeroPageChangesWorkRamOnce) {
    Place(kCodeStart, {0xE6, 0x10,    // INC $10
                       0x16, 0xF0});  // ASL $F0,X with X = $21: $11
    // $F0 + $21 is $111, and zero-page indexing drops the carry, so the shift works on $11: $41
    // becomes $82. $7F + 1 gives $80.
    Poke({{0x10, 0x7F}, {0x11, 0x41}});
    StartAt(kCodeStart, 0x00);
    cpu.x = 0x21;
    ASSERT_TRUE(RunUntilJammed());
    EXPECT_EQ(WorkRam()[0x10], 0x80);
    EXPECT_EQ(WorkRam()[0x11], 0x82);
    // The old-then-new double write of the absolute forms cannot be seen here, since zero-page
    // operands pass no handler.
    EXPECT_TRUE(testBus.writes.empty()) << Writes(testBus.writes);
}

// ---------------------------------------------------------------------------------------------
// Branches: 2 cycles not taken, 3 taken, 4 taken onto another page; no dummy reads

struct BranchCase {
    const char* name;
    uint16_t at;
    std::vector<uint8_t> program;
    uint8_t p;
    int cycles;
    uint16_t next;
};

// The offset counts from the instruction after the branch, and so does the page comparison. At
// $80FE with offset $10 the next instruction is $8100 and the target $8110: same page, 3 cycles,
// although the branch itself lies in page $80. At $8100 with $FC, which is -4, the base is $8102
// and the target $80FE: another page, 4 cycles. The rows at $80FD and $80FC check the exact
// boundary, $8100 against $80FF.
const BranchCase kBranchCases[] = {
    {"BneTaken", 0x8000, {0xD0, 0x10}, 0x00, 3, 0x8012},
    {"BneNotTaken", 0x8000, {0xD0, 0x10}, 0x02, 2, 0x8002},
    {"BeqTaken", 0x8000, {0xF0, 0x10}, 0x02, 3, 0x8012},
    {"BeqNotTaken", 0x8000, {0xF0, 0x10}, 0x00, 2, 0x8002},
    {"BplTakenBackward", 0x8010, {0x10, 0xF0}, 0x00, 3, 0x8002},
    {"BmiTaken", 0x8000, {0x30, 0x10}, 0x80, 3, 0x8012},
    {"BmiNotTakenOntoTheNextPage", 0x80FE, {0x30, 0x10}, 0x00, 2, 0x8100},
    {"BvcTaken", 0x8000, {0x50, 0x10}, 0x00, 3, 0x8012},
    {"BvsTaken", 0x8000, {0x70, 0x10}, 0x40, 3, 0x8012},
    {"BvsNotTaken", 0x8000, {0x70, 0x10}, 0x00, 2, 0x8002},
    {"BccTakenForwardAcrossAPage", 0x80F0, {0x90, 0x20}, 0x00, 4, 0x8112},
    {"BcsTakenBackwardAcrossAPage", 0x8100, {0xB0, 0xFC}, 0x01, 4, 0x80FE},
    {"BcsNotTaken", 0x8000, {0xB0, 0x10}, 0x00, 2, 0x8002},
    {"TakenToTheFirstByteOfTheNextPage", 0x80FD, {0xD0, 0x01}, 0x00, 4, 0x8100},
    {"TakenToTheLastByteOfTheSamePage", 0x80FC, {0xD0, 0x01}, 0x00, 3, 0x80FF},
    {"PageIsThatOfTheNextInstructionNotOfTheBranch", 0x80FE, {0xD0, 0x10}, 0x00, 3, 0x8110},
};

TEST_F(CpuRules, BranchCycles) {
    for (const BranchCase& c : kBranchCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Place(c.at, c.program);
        StartAt(c.at, c.p);
        ASSERT_TRUE(RunUntilJammed());
        EXPECT_EQ(Words(Executed()), Words({c.at, c.next}));
        EXPECT_EQ(Duration(0), c.cycles);
        std::vector<uint16_t> reads = AllReads();
        // Opcode, offset, then the next opcode. A dummy read by a taken branch would push itself
        // into third place.
        reads.resize(3);
        EXPECT_EQ(Words(reads), Words({c.at, static_cast<uint16_t>(c.at + 1), c.next}));
    }
}

// ---------------------------------------------------------------------------------------------
// Jumps and calls

TEST_F(CpuRules, IndirectJumpTakesItsHighByteFromTheSamePage) {
    struct Case {
        const char* name;
        std::vector<uint8_t> program;
        uint16_t target;
    };
    const Case kCases[] = {
        {"PointerAtPageEndWraps", {0x6C, 0xFF, 0x12}, 0x9000},  // high byte from $1200, not $1300
        {"PointerInsideAPage", {0x6C, 0x80, 0x12}, 0xA000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Place(kCodeStart, c.program);
        // $1300 holds the high byte that a carry out of the pointer's low byte would reach. A CPU
        // without the page wrap would end up at $B000 instead of $9000.
        Poke({{0x12FF, 0x00}, {0x1200, 0x90}, {0x1300, 0xB0}, {0x1280, 0x00}, {0x1281, 0xA0}});
        StartAt(kCodeStart, 0x00);
        ASSERT_TRUE(RunUntilJammed());
        EXPECT_EQ(Words(Executed()), Words({kCodeStart, c.target}));
        EXPECT_EQ(Duration(0), 5);
    }
}

TEST_F(CpuRules, JsrPushesTheAddressOfItsLastOperandByteAndRtsAddsOne) {
    Place(0x8000, {0x20, 0x00, 0x90});  // JSR $9000
    Place(0x9000, {0x60});              // RTS
    StartAt(kCodeStart, 0x00);
    ASSERT_TRUE(RunUntilJammed());
    EXPECT_EQ(Words(Executed()), Words({0x8000, 0x9000, 0x8003}));
    // JSR pushes $8002, high byte first. RTS has moved S back to $FD by now, but pulling does not
    // erase the bytes, so they can still be read.
    EXPECT_EQ(WorkRam()[0x1FD], 0x80);
    EXPECT_EQ(WorkRam()[0x1FC], 0x02);
    EXPECT_EQ(cpu.s, 0xFD);
    EXPECT_EQ(Duration(0), 6);
    EXPECT_EQ(Duration(1), 6);
}

// ---------------------------------------------------------------------------------------------
// JAM

TEST_F(CpuRules, JamCostsTwoHundredFiftySevenCyclesAndKeepsPc) {
    const uint8_t kJams[] = {0x02, 0x12, 0x22, 0x32, 0x42, 0x52, 0x62, 0x72, 0x92, 0xB2, 0xD2, 0xF2};
    for (uint8_t opcode : kJams) {
        SCOPED_TRACE(testing::Message() << "opcode $" << std::hex << int(opcode));
        SetUp();
        Place(0x8400, {opcode});
        StartAt(0x8400, 0x00);
        // Eight slices are 2728 dots, a little over 909 NTSC cycles: room for JAM fetches at
        // cycles 0, 257, 514 and 771, the four asked for below.
        for (int slice = 0; slice < 8; ++slice) RunCpu(341);
        EXPECT_EQ(cpu.jammed, 1);
        EXPECT_EQ(cpu.pc, 0x8400);
        ASSERT_GE(testBus.fetches.size(), 4u);
        for (size_t i = 0; i + 1 < testBus.fetches.size(); ++i) {
            EXPECT_EQ(testBus.fetches[i].pc, 0x8400);
            EXPECT_EQ(Duration(i), 257);
        }
        // A JAM's first fetch reports its 2 base cycles; the other 255 follow at the next fetch
        // together with that fetch's own 2.
        EXPECT_EQ(testBus.fetches[1].reported, 257);
    }
}

TEST_F(CpuRules, JammedCpuKeepsNmiPendingAndIgnoresIrqUntilReset) {
    // The program after the reset is an endless loop, so the revived CPU does not run into another
    // JAM and jammed can be checked for 0 afterwards.
    SetVector(0xFFFC, 0x8100);
    Place(0x8100, {0xEA,                // NOP
                   0x4C, 0x01, 0x81});  // JMP $8101
    Place(0x8400, {0x02});              // JAM
    StartAt(0x8400, 0x00);              // I clear
    RunCpu(341);
    ASSERT_EQ(cpu.jammed, 1);
    IrqAssert(kIrqBoard);
    for (int slice = 0; slice < 4; ++slice) RunCpu(341);
    EXPECT_EQ(cpu.s, 0xFD);  // the IRQ was not entered
    TriggerNmi();
    for (int slice = 0; slice < 4; ++slice) RunCpu(341);
    EXPECT_EQ(cpu.pc, 0x8400);
    EXPECT_EQ(cpu.s, 0xFD);  // nothing pushed
    // Both requests are still recorded, so it is the jam that holds them back, not a lost trigger.
    EXPECT_EQ(cpu.pendingInterrupts, kIrqBoard | kNmiRequest);
    for (const Fetch& fetch : testBus.fetches) EXPECT_EQ(fetch.pc, 0x8400);

    ResetCpu();
    ClearLogs();
    // The JAMs left a deep overshoot to work off before the reset is taken.
    for (int slice = 0; slice < 8 && testBus.fetches.size() < 3; ++slice) RunCpu(341);
    EXPECT_EQ(cpu.jammed, 0);
    EXPECT_EQ(cpu.pendingInterrupts, 0u);
    ASSERT_GE(testBus.fetches.size(), 3u);
    EXPECT_EQ(Words({testBus.fetches[0].pc, testBus.fetches[1].pc, testBus.fetches[2].pc}),
              Words({0x8100, 0x8101, 0x8101}));
    // ResetCpu dropped the waiting NMI; it must not surface once the CPU runs again.
    for (const Fetch& fetch : testBus.fetches) EXPECT_NE(fetch.pc, kNmiHandler);
}

// ---------------------------------------------------------------------------------------------
// Undocumented opcodes and arithmetic

struct ResultCase {
    const char* name;
    std::vector<uint8_t> program;  // one instruction at $8000
    uint8_t a = 0, x = 0, y = 0, s = 0xFD, p = 0;
    std::vector<std::pair<uint16_t, uint8_t>> memory = {};  // below $100 work RAM, else handler memory
    uint8_t wantA = 0, wantX = 0, wantY = 0, wantS = 0xFD, wantP = 0;
    // Read-modify-write rows list the old byte and then the new one, since the CPU writes both.
    std::vector<BusWrite> writes = {};  // through the handlers, in order
    // Zero-page results bypass the handlers and never appear in writes, so they are looked up in
    // work RAM.
    std::vector<std::pair<uint16_t, uint8_t>> wantZeroPage = {};
};

// ARR ANDs, rotates right through carry, then takes C from bit 6 of the result and V from bit 6
// XOR bit 5. With A = $FF, operand $80 and C set, $80 rotates to $C0: bit 6 gives C, bits 6 and 5
// differ and give V, bit 7 gives N, so P = $C1. XAA first ORs A with $EE: $11 becomes $FF, and
// ANDing with X = $F7 and $3F leaves $37. AXS subtracts from A AND X and ignores the incoming
// carry: $30 - $10 = $20.
const ResultCase kResultCases[] = {
    {.name = "AncCarryFromBit7", .program = {0x0B, 0x80}, .a = 0xFF, .wantA = 0x80, .wantP = 0x81},
    {.name = "Anc2BZeroClearsCarry", .program = {0x2B, 0x80}, .a = 0x7F, .p = 0x01, .wantA = 0x00, .wantP = 0x02},
    {.name = "AlrCarryFromBit0", .program = {0x4B, 0x03}, .a = 0xFF, .p = 0x80, .wantA = 0x01, .wantP = 0x01},
    {.name = "AlrNoCarry", .program = {0x4B, 0xFE}, .a = 0xFF, .p = 0x01, .wantA = 0x7F, .wantP = 0x00},
    {.name = "ArrBits7And6SetClearsV", .program = {0x6B, 0xFF}, .a = 0xFF, .p = 0x41, .wantA = 0xFF, .wantP = 0x81},
    {.name = "ArrBit6OnlySetsV", .program = {0x6B, 0x40}, .a = 0xFF, .wantA = 0x20, .wantP = 0x40},
    {.name = "ArrOldCarryIntoBit7", .program = {0x6B, 0x80}, .a = 0xFF, .p = 0x01, .wantA = 0xC0, .wantP = 0xC1},
    {.name = "ArrZero", .program = {0x6B, 0x01}, .a = 0x01, .wantA = 0x00, .wantP = 0x02},
    {.name = "XaaOrsEE", .program = {0x8B, 0xFF}, .a = 0x00, .x = 0xFF, .wantA = 0xEE, .wantX = 0xFF, .wantP = 0x80},
    {.name = "XaaMasksWithXAndOperand",
     .program = {0x8B, 0x3F},
     .a = 0x11,
     .x = 0xF7,
     .p = 0x82,
     .wantA = 0x37,
     .wantX = 0xF7,
     .wantP = 0x00},
    {.name = "Lxa", .program = {0xAB, 0xF0}, .a = 0x01, .x = 0x00, .wantA = 0xE0, .wantX = 0xE0, .wantP = 0x80},
    {.name = "LxaZero",
     .program = {0xAB, 0x00},
     .a = 0x01,
     .x = 0x55,
     .p = 0x80,
     .wantA = 0,
     .wantX = 0,
     .wantP = 0x02},
    {.name = "AxsNoBorrowKeepsV",
     .program = {0xCB, 0x10},
     .a = 0xF0,
     .x = 0x3C,
     .p = 0x40,
     .wantA = 0xF0,
     .wantX = 0x20,
     .wantP = 0x41},
    {.name = "AxsBorrow",
     .program = {0xCB, 0x40},
     .a = 0xF0,
     .x = 0x3C,
     .p = 0x41,
     .wantA = 0xF0,
     .wantX = 0xF0,
     .wantP = 0xC0},
    {.name = "AxsEqual", .program = {0xCB, 0x30}, .a = 0xF0, .x = 0x3C, .wantA = 0xF0, .wantX = 0x00, .wantP = 0x03},
    {.name = "SaxZeroPageKeepsFlags",
     .program = {0x87, 0x10},
     .a = 0xF0,
     .x = 0x3C,
     .p = 0x82,
     .wantA = 0xF0,
     .wantX = 0x3C,
     .wantP = 0x82,
     .wantZeroPage = {{0x10, 0x30}}},
    {.name = "SaxZeroPageY",
     .program = {0x97, 0x10},
     .a = 0xF0,
     .x = 0x3C,
     .y = 0x05,
     .wantA = 0xF0,
     .wantX = 0x3C,
     .wantY = 0x05,
     .wantZeroPage = {{0x15, 0x30}}},
    {.name = "SaxAbsolute",
     .program = {0x8F, 0x00, 0x12},
     .a = 0xF0,
     .x = 0x3C,
     .wantA = 0xF0,
     .wantX = 0x3C,
     .writes = {{0x1200, 0x30}}},
    {.name = "SaxIndexedIndirect",
     .program = {0x83, 0x40},
     .a = 0xF0,
     .x = 0x3C,
     .memory = {{0x7C, 0x00}, {0x7D, 0x12}},
     .wantA = 0xF0,
     .wantX = 0x3C,
     .writes = {{0x1200, 0x30}}},
    {.name = "LaxZeroPage",
     .program = {0xA7, 0x10},
     .p = 0x02,
     .memory = {{0x10, 0x80}},
     .wantA = 0x80,
     .wantX = 0x80,
     .wantP = 0x80},
    {.name = "LaxZeroPageY",
     .program = {0xB7, 0x10},
     .a = 0x11,
     .y = 0x05,
     .p = 0x80,
     .memory = {{0x15, 0x00}},
     .wantA = 0x00,
     .wantX = 0x00,
     .wantY = 0x05,
     .wantP = 0x02},
    {.name = "LaxAbsolute",
     .program = {0xAF, 0x00, 0x12},
     .p = 0x82,
     .memory = {{0x1200, 0x7F}},
     .wantA = 0x7F,
     .wantX = 0x7F,
     .wantP = 0x00},
    {.name = "LaxIndirectY",
     .program = {0xB3, 0x40},
     .y = 0x01,
     .memory = {{0x40, 0x00}, {0x41, 0x12}, {0x1201, 0x81}},
     .wantA = 0x81,
     .wantX = 0x81,
     .wantY = 0x01,
     .wantP = 0x80},
    {.name = "SloShiftsThenOrs",
     .program = {0x0F, 0x00, 0x12},
     .a = 0x01,
     .memory = {{0x1200, 0x81}},
     .wantA = 0x03,
     .wantP = 0x01,
     .writes = {{0x1200, 0x81}, {0x1200, 0x02}}},
    {.name = "RlaRotatesThenAnds",
     .program = {0x2F, 0x00, 0x12},
     .a = 0xFF,
     .p = 0x01,
     .memory = {{0x1200, 0x80}},
     .wantA = 0x01,
     .wantP = 0x01,
     .writes = {{0x1200, 0x80}, {0x1200, 0x01}}},
    {.name = "SreShiftsThenEors",
     .program = {0x4F, 0x00, 0x12},
     .a = 0xFF,
     .memory = {{0x1200, 0x03}},
     .wantA = 0xFE,
     .wantP = 0x81,
     .writes = {{0x1200, 0x03}, {0x1200, 0x01}}},
    {.name = "RraAddsWithTheRotatedOutCarry",
     .program = {0x6F, 0x00, 0x12},
     .a = 0x10,
     .memory = {{0x1200, 0x03}},
     .wantA = 0x12,
     .wantP = 0x00,
     .writes = {{0x1200, 0x03}, {0x1200, 0x01}}},
    {.name = "RraOldCarryIntoBit7",
     .program = {0x6F, 0x00, 0x12},
     .a = 0x7F,
     .p = 0x01,
     .memory = {{0x1200, 0x02}},
     .wantA = 0x00,
     .wantP = 0x03,
     .writes = {{0x1200, 0x02}, {0x1200, 0x81}}},
    {.name = "DcpDecrementsThenCompares",
     .program = {0xCF, 0x00, 0x12},
     .a = 0x10,
     .p = 0x80,
     .memory = {{0x1200, 0x11}},
     .wantA = 0x10,
     .wantP = 0x03,
     .writes = {{0x1200, 0x11}, {0x1200, 0x10}}},
    {.name = "DcpZeroPage",
     .program = {0xC7, 0x10},
     .a = 0xFF,
     .memory = {{0x10, 0x00}},
     .wantA = 0xFF,
     .wantP = 0x03,
     .wantZeroPage = {{0x10, 0xFF}}},
    {.name = "IsbIncrementsThenSubtracts",
     .program = {0xEF, 0x00, 0x12},
     .a = 0x20,
     .p = 0x01,
     .memory = {{0x1200, 0x0F}},
     .wantA = 0x10,
     .wantP = 0x01,
     .writes = {{0x1200, 0x0F}, {0x1200, 0x10}}},
    {.name = "IsbOverflow",
     .program = {0xEF, 0x00, 0x12},
     .a = 0x80,
     .memory = {{0x1200, 0xFF}},
     .wantA = 0x7F,
     .wantP = 0x41,
     .writes = {{0x1200, 0xFF}, {0x1200, 0x00}}},
    {.name = "AhxAbsYAndsHighBytePlusOne",
     .program = {0x9F, 0xF0, 0x12},
     .a = 0xFF,
     .x = 0xFF,
     .y = 0x05,
     .wantA = 0xFF,
     .wantX = 0xFF,
     .wantY = 0x05,
     .writes = {{0x12F5, 0x13}}},
    {.name = "AhxAbsYCrossingStoresToTheCarriedAddress",
     .program = {0x9F, 0xF0, 0x12},
     .a = 0xF1,
     .x = 0x1F,
     .y = 0x20,
     .wantA = 0xF1,
     .wantX = 0x1F,
     .wantY = 0x20,
     .writes = {{0x1310, 0x11}}},
    {.name = "AhxIndirectYUsesThePointersHighByte",
     .program = {0x93, 0x40},
     .a = 0xFF,
     .x = 0xFF,
     .y = 0x20,
     .memory = {{0x40, 0xF0}, {0x41, 0x12}},
     .wantA = 0xFF,
     .wantX = 0xFF,
     .wantY = 0x20,
     .writes = {{0x1310, 0x13}}},
    {.name = "TasSetsSThenStores",
     .program = {0x9B, 0xF0, 0x12},
     .a = 0xF3,
     .x = 0x3F,
     .y = 0x20,
     .wantA = 0xF3,
     .wantX = 0x3F,
     .wantY = 0x20,
     .wantS = 0x33,
     .writes = {{0x1310, 0x13}}},
    {.name = "ShyAbsX",
     .program = {0x9C, 0xF0, 0x12},
     .x = 0x20,
     .y = 0xFE,
     .wantX = 0x20,
     .wantY = 0xFE,
     .writes = {{0x1310, 0x12}}},
    {.name = "ShxAbsY",
     .program = {0x9E, 0xF0, 0x12},
     .x = 0xF5,
     .y = 0x20,
     .wantX = 0xF5,
     .wantY = 0x20,
     .writes = {{0x1310, 0x11}}},
    {.name = "ShxHighByteFFGivesZero",
     .program = {0x9E, 0x00, 0xFF},
     .x = 0xFF,
     .y = 0x05,
     .wantX = 0xFF,
     .wantY = 0x05,
     .writes = {{0xFF05, 0x00}}},
    {.name = "LasWritesTheValueBackTwice",
     .program = {0xBB, 0x00, 0x12},
     .y = 0x05,
     .s = 0x3F,
     .p = 0x80,
     .memory = {{0x1205, 0xF3}},
     .wantA = 0x33,
     .wantX = 0x33,
     .wantY = 0x05,
     .wantS = 0x33,
     .wantP = 0x00,
     .writes = {{0x1205, 0xF3}, {0x1205, 0xF3}}},
    {.name = "EbIsSbcImmediate", .program = {0xEB, 0x01}, .a = 0x10, .p = 0x01, .wantA = 0x0F, .wantP = 0x01},
    {.name = "EbBorrows", .program = {0xEB, 0x10}, .a = 0x10, .wantA = 0xFF, .wantP = 0x80},
};

// The combined opcodes change memory first and then use the result, with the new carry. RRA of $03
// with A = $10 rotates to $01 and shifts out a 1, so A becomes $10 + $01 + 1 = $12. The high-byte
// stores AND the register with the base address's high byte plus one: for base $12F0 that is $13,
// so X = $F5 stores $11. A base high byte of $FF wraps to 0, and a 0 is stored.
TEST_F(CpuRules, UndocumentedOpcodeResults) {
    for (const ResultCase& c : kResultCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Place(kCodeStart, c.program);
        Poke(c.memory);
        StartAt(kCodeStart, c.p);
        cpu.a = c.a;
        cpu.x = c.x;
        cpu.y = c.y;
        cpu.s = c.s;
        ASSERT_TRUE(RunUntilJammed());
        ASSERT_GE(testBus.fetches.size(), 2u);
        EXPECT_EQ(testBus.fetches[1].pc, static_cast<uint16_t>(kCodeStart + c.program.size()));
        EXPECT_EQ(cpu.a, c.wantA);
        EXPECT_EQ(cpu.x, c.wantX);
        EXPECT_EQ(cpu.y, c.wantY);
        EXPECT_EQ(cpu.s, c.wantS);
        EXPECT_EQ(cpu.p, c.wantP);
        EXPECT_EQ(Writes(testBus.writes), Writes(c.writes));
        for (const auto& [address, value] : c.wantZeroPage) EXPECT_EQ(WorkRam()[address], value);
    }
}

// The operand byte of a two-byte NOP is skipped unread; $0C and the absolute,X forms read.
struct NopGroup {
    std::vector<uint8_t> opcodes;
    uint8_t x;
    int length;
    int cycles;
    std::vector<uint16_t> reads;  // every read until the next opcode
};

// The absolute,X groups with X = 0 and X = $CC differ by the page crossing: $1234 + $CC is $1300,
// so the CPU first reads $1200, with the old high byte, and needs a fifth cycle. $0C gets X = $CC
// as well, to show that it is not indexed: it still reads $1234.
const NopGroup kNopGroups[] = {
    {{0xEA, 0x1A, 0x3A, 0x5A, 0x7A, 0xDA, 0xFA}, 0, 1, 2, {0x8000}},
    {{0x80, 0x82, 0x89, 0xC2}, 0, 2, 2, {0x8000}},
    {{0xE2}, 0, 2, 3, {0x8000}},
    {{0x04, 0x44, 0x64}, 0, 2, 3, {0x8000}},
    {{0x14, 0x34, 0x54, 0x74, 0xD4, 0xF4}, 0, 2, 4, {0x8000}},
    {{0x0C}, 0xCC, 3, 4, {0x8000, 0x8001, 0x8002, 0x1234}},
    {{0x1C, 0x3C, 0x5C, 0x7C, 0xDC, 0xFC}, 0x00, 3, 4, {0x8000, 0x8001, 0x8002, 0x1234}},
    {{0x1C, 0x3C, 0x5C, 0x7C, 0xDC, 0xFC}, 0xCC, 3, 5, {0x8000, 0x8001, 0x8002, 0x1200, 0x1300}},
};

TEST_F(CpuRules, NopLengthsCyclesAndReads) {
    for (const NopGroup& group : kNopGroups) {
        for (uint8_t opcode : group.opcodes) {
            SCOPED_TRACE(testing::Message() << "opcode $" << std::hex << int(opcode) << " X=$" << int(group.x));
            SetUp();
            // The same three bytes serve each length. Behind a one-byte NOP the CPU meets $34,
            // itself a two-byte NOP, and then the JAM at $8003; behind a two-byte NOP it meets
            // $12, a JAM; behind a three-byte one, $8003 again.
            Place(kCodeStart, {opcode, 0x34, 0x12});
            Place(0x8003, {0x02});
            StartAt(kCodeStart, 0x00);
            cpu.x = group.x;
            ASSERT_TRUE(RunUntilJammed());
            ASSERT_GE(testBus.fetches.size(), 2u);
            EXPECT_EQ(testBus.fetches[1].pc, kCodeStart + group.length);
            EXPECT_EQ(Duration(0), group.cycles);
            std::vector<uint16_t> reads = AllReads();
            // One read more than the row lists: the next opcode fetch, which shows that nothing
            // else was read in between.
            reads.resize(group.reads.size() + 1);
            std::vector<uint16_t> want = group.reads;
            want.push_back(static_cast<uint16_t>(kCodeStart + group.length));
            EXPECT_EQ(Words(reads), Words(want));
            EXPECT_EQ(cpu.a, 0);
            EXPECT_EQ(cpu.p, 0);
            EXPECT_TRUE(testBus.writes.empty());
        }
    }
}

// The 2A03 has no decimal mode: D changes nothing but itself.
TEST_F(CpuRules, AdcAndSbcIgnoreDecimalMode) {
    struct Case {
        const char* name;
        uint8_t opcode;  // $69 ADC or $E9 SBC, immediate
        uint8_t a, operand;
        uint8_t carry;
        uint8_t wantA, wantP;  // P without D
    };
    // Some sums would come out differently in decimal arithmetic: $09 + $01 must be $0A, not $10.
    // $50 + $50 = $A0 sets N and V, $C0. SBC with carry clear takes one more: $20 - $10 - 1 = $0F,
    // and C ends up set since nothing was borrowed.
    const Case kCases[] = {
        {"Adc09Plus01", 0x69, 0x09, 0x01, 0, 0x0A, 0x00},
        {"Adc99Plus01", 0x69, 0x99, 0x01, 0, 0x9A, 0x80},
        {"Adc08Plus08WithCarry", 0x69, 0x08, 0x08, 1, 0x11, 0x00},
        {"Adc50Plus50Overflows", 0x69, 0x50, 0x50, 0, 0xA0, 0xC0},
        {"AdcFFPlus01Carries", 0x69, 0xFF, 0x01, 0, 0x00, 0x03},
        {"Sbc10Minus01", 0xE9, 0x10, 0x01, 1, 0x0F, 0x01},
        {"Sbc00Minus01Borrows", 0xE9, 0x00, 0x01, 1, 0xFF, 0x80},
        {"Sbc80Minus01Overflows", 0xE9, 0x80, 0x01, 1, 0x7F, 0x41},
        {"Sbc20Minus10WithBorrowIn", 0xE9, 0x20, 0x10, 0, 0x0F, 0x01},
    };
    for (const Case& c : kCases) {
        for (uint8_t decimal : {uint8_t{0}, Flag::D}) {
            SCOPED_TRACE(testing::Message() << c.name << (decimal ? " with D" : " without D"));
            SetUp();
            Place(kCodeStart, {c.opcode, c.operand});
            StartAt(kCodeStart, static_cast<uint8_t>(c.carry | decimal));
            cpu.a = c.a;
            ASSERT_TRUE(RunUntilJammed());
            EXPECT_EQ(cpu.a, c.wantA);
            EXPECT_EQ(cpu.p, c.wantP | decimal);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Zero page and open bus

struct BusCase {
    const char* name;
    std::vector<uint8_t> program;  // one instruction at $8000
    uint8_t a, x, y;
    std::vector<std::pair<uint16_t, uint8_t>> memory;
    // Checked in each row, so a store row has to repeat the A it started with.
    uint8_t wantA;
    std::vector<uint16_t> dataReads;
    std::vector<BusWrite> writes;
    std::vector<std::pair<uint16_t, uint8_t>> wantZeroPage;
};

// Handler memory at $0002 holds $02 (its pattern); work RAM there holds $A5.
const BusCase kZeroPageCases[] = {
    {"LdaZeroPageNeverReachesTheHandler", {0xA5, 0x02}, 0, 0, 0, {{0x02, 0xA5}}, 0xA5, {}, {}, {}},
    {"LdaAbsoluteGoesThroughTheHandler", {0xAD, 0x02, 0x00}, 0, 0, 0, {{0x02, 0xA5}}, 0x02, {0x0002}, {}, {}},
    {"ZeroPageXWrapsWithinThePage", {0xB5, 0xF0}, 0, 0x12, 0, {{0x02, 0xA5}}, 0xA5, {}, {}, {}},
    {"IndexedIndirectPointerWraps",
     {0xA1, 0xFF},
     0,
     0,
     0,
     {{0xFF, 0x34}, {0x00, 0x12}, {0x100, 0x56}},
     Pattern(0x1234),
     {0x1234},
     {},
     {}},
    {"IndexedIndirectAddsXWithinThePage",
     {0xA1, 0x80},
     0,
     0x80,
     0,
     {{0x00, 0x34}, {0x01, 0x12}},
     Pattern(0x1234),
     {0x1234},
     {},
     {}},
    {"IndirectIndexedPointerWraps",
     {0xB1, 0xFF},
     0,
     0,
     0,
     {{0xFF, 0x34}, {0x00, 0x12}, {0x100, 0x56}},
     Pattern(0x1234),
     {0x1234},
     {},
     {}},
    {"StaZeroPageStaysInWorkRam", {0x85, 0x02}, 0x77, 0, 0, {}, 0x77, {}, {}, {{0x02, 0x77}}},
    {"StaZeroPageXStaysInWorkRam", {0x95, 0xF0}, 0x77, 0x12, 0, {}, 0x77, {}, {}, {{0x02, 0x77}}},
    {"StaAbsoluteGoesThroughTheHandler",
     {0x8D, 0x02, 0x00},
     0x77,
     0,
     0,
     {},
     0x77,
     {},
     {{0x0002, 0x77}},
     {{0x02, 0x00}}},
    {"IncZeroPageStaysInWorkRam", {0xE6, 0x02}, 0, 0, 0, {{0x02, 0xA5}}, 0, {}, {}, {{0x02, 0xA6}}},
};

// $5000-$5FFF is unmapped: a read there returns the last byte the CPU read.
const BusCase kOpenBusCases[] = {
    {"AbsoluteGivesTheOperandHighByte", {0xAD, 0x23, 0x51}, 0, 0, 0, {}, 0x51, {}, {}, {}},
    {"CrossingDummyReadIsOpenBusToo", {0xBD, 0xFF, 0x50}, 0, 1, 0, {}, 0x50, {}, {}, {}},
    {"IndirectGivesThePointersHighByte", {0xB1, 0x40}, 0, 0, 0, {{0x40, 0x80}, {0x41, 0x55}}, 0x55, {}, {}, {}},
    {"OraWithOpenBus", {0x0D, 0x00, 0x5A}, 0x01, 0, 0, {}, 0x5B, {}, {}, {}},
};

class CpuBus : public CpuRules {
  protected:
    void Check(const BusCase& c) {
        SCOPED_TRACE(c.name);
        SetUp();
        // This must follow SetUp, which puts LoggedRead over the whole range again. Reads from
        // $5000-$5FFF then leave no trace in the log, which is why the open-bus rows expect no
        // data reads.
        SetReadHandler(0x5000, 0x5FFF, nullptr);
        Place(kCodeStart, c.program);
        Poke(c.memory);
        StartAt(kCodeStart, 0x00);
        cpu.a = c.a;
        cpu.x = c.x;
        cpu.y = c.y;
        ASSERT_TRUE(RunUntilJammed());
        EXPECT_EQ(cpu.a, c.wantA);
        EXPECT_EQ(Words(DataReads()), Words(c.dataReads));
        EXPECT_EQ(Writes(testBus.writes), Writes(c.writes));
        for (const auto& [address, value] : c.wantZeroPage) EXPECT_EQ(WorkRam()[address], value);
    }
};

// Work RAM and the handler array disagree at $0002, $A5 against $02, so A tells which one was
// read. In the wrapping pointer rows the low byte $34 comes from $FF and the high byte $12 from
// $00; the $56 at $0100 would turn up if the pointer read went on into handler memory. The target
// is then $1234, whose pattern byte is $26.
TEST_F(CpuBus, ZeroPageAndItsPointersBypassTheHandlers) {
    for (const BusCase& c : kZeroPageCases) Check(c);
}

// LDA $5123 returns $51, the operand byte read last. In the crossing row the dummy read of $5000
// is open bus too, so the $50 stays for the real read of $5100. The indirect row expects $55, the
// pointer's high byte from $41: bytes taken directly from work RAM count as the last byte as well.
TEST_F(CpuBus, UnmappedReadsReturnTheLastByteOnTheBus) {
    for (const BusCase& c : kOpenBusCases) Check(c);
}

// ---------------------------------------------------------------------------------------------
// Cycle accounting: slices, cycle-stealing accesses, the hook, restored states

TEST_F(CpuRules, ReadCycleAndWriteCycleChargeOneCycleEach) {
    cycleTimestamp = 100;
    // An NTSC cycle takes 48 from the budget, so 480 covers ten; the values checked below are 480
    // - 48 = 432 after one access and 480 - 144 = 336 after three.
    cpu.clockBudget = 480;
    cpu.cyclesToReport = 2;
    cpu.dataBus = 0;
    EXPECT_EQ(ReadCycle(0x1234), Pattern(0x1234));
    EXPECT_EQ(cpu.dataBus, Pattern(0x1234));
    EXPECT_EQ(cycleTimestamp, 101u);
    EXPECT_EQ(cpu.clockBudget, 432);
    EXPECT_EQ(cpu.cyclesToReport, 3u);
    // Through the table even for the zero page.
    EXPECT_EQ(ReadCycle(0x0002), Pattern(0x0002));
    WriteCycle(0x0300, 0x99);
    EXPECT_EQ(cpu.dataBus, Pattern(0x0002));  // writes leave the bus alone
    EXPECT_EQ(cycleTimestamp, 103u);
    EXPECT_EQ(cpu.clockBudget, 336);
    EXPECT_EQ(cpu.cyclesToReport, 5u);
    EXPECT_EQ(Words(DataReads()), Words({0x1234, 0x0002}));
    EXPECT_EQ(Writes(testBus.writes), Writes({BusWrite{0x0300, 0x99}}));
}

TEST_F(CpuRules, CycleHookGetsBaseCyclesAndEarlierExtrasAtEachFetch) {
    // The program starts at $80F0 so that the branch crosses a page: the instruction after BNE is
    // at $80F8, and $80F8 + $20 is $8118. A holds the $11 loaded from $1100, so Z is clear and the
    // branch is taken.
    Place(0x80F0, {0xBD, 0xFF, 0x10,  // LDA $10FF,X with X = 1: one page-crossing cycle
                   0x8D, 0x23, 0x40,  // STA $4023: three stolen cycles
                   0xD0, 0x20});      // BNE to $8118: taken onto another page, two cycles
    StartAt(0x80F0, 0x00);
    cpu.x = 1;
    // RunUntilJammed would stop after the first JAM fetch; the fifth entry is the second one,
    // where the JAM's remaining cycles are reported.
    for (int slice = 0; slice < 8 && testBus.fetches.size() < 5; ++slice) RunCpu(341);
    ASSERT_GE(testBus.fetches.size(), 5u);
    struct Want {
        uint16_t pc;
        int reported;
        uint32_t start;
    };
    // Base cycles are reported at an instruction's own fetch, extras at the following one. LDA
    // reports 4 at cycle 0; its crossing cycle joins STA's 4 at cycle 5. The three stolen cycles
    // join BNE's 2 at 5 + 4 + 3 = 12, and the branch's two extras join the JAM's 2 at 16.
    const Want kWant[] = {
        {0x80F0, 4, 0}, {0x80F3, 4 + 1, 5}, {0x80F6, 2 + 3, 12}, {0x8118, 2 + 2, 16}, {0x8118, 257, 16 + 257}};
    for (size_t i = 0; i < std::size(kWant); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(testBus.fetches[i].pc, kWant[i].pc);
        EXPECT_EQ(testBus.fetches[i].reported, kWant[i].reported);
        EXPECT_EQ(testBus.fetches[i].start, kWant[i].start);
    }
    // Everything charged is reported once: at a fetch, or still waiting for the next one.
    uint32_t reported = cpu.cyclesToReport;
    for (const Fetch& fetch : testBus.fetches) reported += static_cast<uint32_t>(fetch.reported);
    EXPECT_EQ(reported, cycleTimestamp);
}

TEST_F(CpuRules, SlicesAreMeasuredInPpuDotsOfTheRegion) {
    struct Case {
        const char* name;
        uint8_t pal;
        std::vector<Dot> slices;
        size_t instructions;
        MasterClock budgetAfter;
    };
    // The budget gains 16 per dot on NTSC and 15 on PAL, a cycle costs 48 in both, and an
    // instruction starts while the budget is above 0. Three NTSC slices of 3 dots: 48 - 96 = -48
    // after one NOP, then 0 and nothing runs, then 48 and a second NOP, again -48. A PAL line
    // brings 341 * 15 = 5115; 54 NOPs cost 5184, which leaves -69.
    const Case kCases[] = {
        {"NtscShortSlicesCarryTheOvershoot", 0, {3, 3, 3}, 2, -48},
        {"PalShortSlicesCarryTheOvershoot", 1, {3, 3, 4}, 2, -42},
        {"NtscLine", 0, {341}, 57, -16},
        {"NtscThreeLines", 0, {341, 341, 341}, 171, -48},
        {"PalLine", 1, {341}, 54, -69},
        {"EmptySlice", 0, {0}, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Place(kCodeStart, std::vector<uint8_t>(0x400, 0xEA));  // NOPs, 2 cycles each
        StartAt(kCodeStart, 0x00);
        // After SetUp, which sets the region back to NTSC.
        isPal = c.pal;
        for (Dot dots : c.slices) RunCpu(dots);
        EXPECT_EQ(testBus.fetches.size(), c.instructions);
        EXPECT_EQ(cpu.clockBudget, c.budgetAfter);
        EXPECT_EQ(cycleTimestamp, 2 * c.instructions);
    }
}

TEST_F(CpuRules, StateLoadBringsRestoredValuesIntoRange) {
    struct Case {
        MasterClock budget;
        uint32_t toReport;
        uint32_t pending;
        uint8_t p;
        MasterClock wantBudget;
        uint32_t wantToReport;
        uint32_t wantPending;
    };
    // The rows sit on and just beyond the limits. The budget is held between -65536 and 0, so 1
    // becomes 0 and -65537 becomes -65536. The unreported cycles stop at 2048, which itself
    // passes. Requests are masked with $3E3: $1C and $400 lose all their bits, $220 keeps both.
    const Case kCases[] = {
        {0x40000000, 5, 0x3E3, 0x24, 0, 5, 0x3E3},
        {INT32_MAX, 0, 0x81, 0xFF, 0, 0, 0x81},
        {1, 2048, 0, 0x00, 0, 2048, 0},
        {0, 2049, 0x1C, 0xC3, 0, 2048, 0},
        {-500, 0xFFFFFFFF, 0xFFFFFFFF, 0x04, -500, 2048, 0x3E3},
        {-65536, 7, 0x220, 0x20, -65536, 7, 0x220},
        {-65537, 7, 0x400, 0x20, -65536, 7, 0},
        {INT32_MIN, 7, 0x100, 0x20, -65536, 7, 0x100},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "budget " << c.budget << " toReport " << c.toReport);
        cpu.clockBudget = c.budget;
        cpu.cyclesToReport = c.toReport;
        cpu.pendingInterrupts = c.pending;
        cpu.p = c.p;
        // The complement differs from P in all eight bits, so the check below passes just when the
        // load really copies P.
        cpu.savedStatus = static_cast<uint8_t>(~c.p);
        CpuAfterStateLoad();
        EXPECT_EQ(cpu.clockBudget, c.wantBudget);
        EXPECT_EQ(cpu.cyclesToReport, c.wantToReport);
        EXPECT_EQ(cpu.pendingInterrupts, c.wantPending);
        EXPECT_EQ(cpu.savedStatus, c.p);
        EXPECT_EQ(cpu.p, c.p);
    }
}

}  // namespace
