#include "core/cpu.h"

#include <algorithm>
#include <type_traits>

#include "core/address_space.h"
#include "core/cpu_trace.h"
#include "core/machine.h"
#include "features/state_sections.h"
#include "sound/apu.h"

namespace Cpu {
State cpu;
}
using AddressSpace::bus;
using Cpu::cpu;

CycleHook CpuCycleHook;
CycleHookHorizon CpuCycleHookHorizon;

namespace {

// The P of the instruction before, as CpuBeforeStateSave found it: a slice that ended on CLI,
// SEI or PLP has not yet let the new I flag act on the interrupt test. Bits 0-7 that P, bits
// 8-15 the P it belongs with, bit 16 set when it was filled. It holds only until the CPU runs
// again or a load consumes it.
constexpr uint32_t kSavedStatusFilled = 0x10000;
uint32_t savedStatusRecord;

// Base cycles per opcode; page crossings, taken branches and interrupts add to these.
constexpr uint8_t kCycles[256] = {
    /*       0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F */
    /* 0 */ 7, 6, 2, 8, 3, 3, 5, 5, 3, 2, 2, 2, 4, 4, 6, 6,
    /* 1 */ 2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
    /* 2 */ 6, 6, 2, 8, 3, 3, 5, 5, 4, 2, 2, 2, 4, 4, 6, 6,
    /* 3 */ 2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
    /* 4 */ 6, 6, 2, 8, 3, 3, 5, 5, 3, 2, 2, 2, 3, 4, 6, 6,
    /* 5 */ 2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
    /* 6 */ 6, 6, 2, 8, 3, 3, 5, 5, 4, 2, 2, 2, 5, 4, 6, 6,
    /* 7 */ 2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
    /* 8 */ 2, 6, 2, 6, 3, 3, 3, 3, 2, 2, 2, 2, 4, 4, 4, 4,
    /* 9 */ 2, 6, 2, 6, 4, 4, 4, 4, 2, 5, 2, 5, 5, 5, 5, 5,
    /* A */ 2, 6, 2, 6, 3, 3, 3, 3, 2, 2, 2, 2, 4, 4, 4, 4,
    /* B */ 2, 5, 2, 5, 4, 4, 4, 4, 2, 4, 2, 4, 4, 4, 4, 4,
    /* C */ 2, 6, 2, 8, 3, 3, 5, 5, 2, 2, 2, 2, 4, 4, 6, 6,
    /* D */ 2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
    /* E */ 2, 6, 3, 8, 3, 3, 5, 5, 2, 2, 2, 2, 4, 4, 6, 6,
    /* F */ 2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
};

constexpr int kJamCycles = 255;

constexpr uint32_t kNonIrqBits = kResetRequest | kNmiAfterNextInstruction | kNmiRequest;
// Set in pendingInterrupts only while a slice runs: the next interrupt test must take the
// previous P anew, whatever is pending.
constexpr uint32_t kInterruptTestHeld = 0x80000000;
static_assert(!(kInterruptTestHeld & kKnownInterruptBits));

// The helpers and the opcode switch must melt into the run loop: left to itself GCC keeps some
// (ADC, branches, indexed addressing) out of line and the switch behind a call, which costs
// about a fifth of the speed.
#define INTERPRETER_INLINE [[gnu::always_inline]] inline

// Z and N for each byte value.
uint8_t zeroNegative[256];

// While the CPU runs its slice the budget is not kept: it follows from the timestamp, and the
// run loop writes it back when the slice ends.
INTERPRETER_INLINE void ChargeExtraCycles(uint32_t cycles) {
    cycleTimestamp += cycles;
    cpu.cyclesToReport += cycles;
}

INTERPRETER_INLINE uint8_t Read(uint16_t address) {
    uint8_t value = bus.read[address](address);
    cpu.dataBus = value;
    return value;
}
// An opcode or operand: where the page reads through CartRead alone, its byte is taken from the
// page table without the call.
INTERPRETER_INLINE uint8_t Fetch(uint16_t address) {
    const uint8_t* page = bus.fetchPages[address >> 11];
    uint8_t value = page ? page[address] : bus.read[address](address);
    cpu.dataBus = value;
    return value;
}
INTERPRETER_INLINE void Write(uint16_t address, uint8_t value) {
    bus.write[address](address, value);
}
// Jumps and taken branches back, watched for idle loops: the last one's key (the head, the
// closer's distance from it, the registers and P at the head) and the key whose pass was found
// idle, with no interrupt and nothing from outside the CPU since (ForgetIdleLoops). A few
// arrivals are watched after the slice starts, after RTI and after each idle pass; then the
// watch rests, so that busy loops pay little for it.
struct LoopWatch {
    uint64_t key;
    uint64_t idleKey;
    uint32_t idleCycles;  // of one pass from idleKey; 0 when there is none
    uint32_t idleExtra;   // the closer's extra cycles, told at the next fetch
    uint16_t idleHead;
    uint16_t idleCloser;
    int32_t arrivals;  // still to watch
};
LoopWatch loopWatch;
constexpr int32_t kWatchedArrivals = 3;
bool skipIdleLoops = true;
uint64_t idleCyclesSkipped;

// A jump or taken branch back to `head` from `closer`: when the loop from head is an idle one,
// the cycles of the iterations it would repeat before anything can happen are skipped.
[[gnu::noinline]] void LoopedBack(uint16_t closer, uint16_t head, uint32_t registers, uint8_t status);
// A slice starting at the head of the idle pass found last, as the one before left it there,
// with no interrupt to take first. True when passes were skipped.
[[gnu::noinline]] bool ResumeIdleLoop(uint16_t head, uint32_t registers, uint8_t status);

// With kLocal the interpreter works on its own copy of the registers, which the compiler can
// keep in machine registers across the handler calls; the copy goes back to the CPU state when
// the slice ends and before the trace is told of an instruction. Without it the registers are
// the CPU state's own, as a cycle hook may look at them at every instruction. kWatchLoops
// (no hook, no trace) looks for idle loops at every jump or branch back.
template <bool kLocal, bool kWatchLoops = false>
struct Interpreter {
    template <typename T>
    using Register = std::conditional_t<kLocal, T, T&>;
    Register<uint16_t> pc;
    Register<uint8_t> a, x, y, s, p;

    explicit Interpreter(Cpu::State& state)
        : pc(state.pc), a(state.a), x(state.x), y(state.y), s(state.s), p(state.p) {}
    INTERPRETER_INLINE void Store() const {
        if constexpr (kLocal) {
            cpu.pc = pc;
            cpu.a = a;
            cpu.x = x;
            cpu.y = y;
            cpu.s = s;
            cpu.p = p;
        }
    }

    INTERPRETER_INLINE uint8_t ReadZeroPage(uint8_t address) {
        uint8_t value = bus.ram[address];
        cpu.dataBus = value;
        return value;
    }
    INTERPRETER_INLINE void WriteZeroPage(uint8_t address, uint8_t value) { bus.ram[address] = value; }
    INTERPRETER_INLINE void Push(uint8_t value) { bus.ram[0x100 + s--] = value; }
    INTERPRETER_INLINE uint8_t Pull() {
        uint8_t value = bus.ram[0x100 + ++s];
        cpu.dataBus = value;
        return value;
    }
    INTERPRETER_INLINE uint8_t Operand() { return Fetch(pc++); }
    INTERPRETER_INLINE uint16_t OperandWord() {
        uint16_t low = Operand();
        return static_cast<uint16_t>(low | (Operand() << 8));
    }

    INTERPRETER_INLINE void SetZn(uint8_t value) {
        p = static_cast<uint8_t>((p & ~(Flag::Z | Flag::N)) | zeroNegative[value]);
    }
    INTERPRETER_INLINE void SetCarry(bool carry) { p = static_cast<uint8_t>((p & ~Flag::C) | (carry ? Flag::C : 0)); }

    // Effective addresses. Indexed reads pay a cycle and a dummy read when the index carries into
    // the high byte; stores and read-modify-writes always make the dummy read, for no extra cycle.
    INTERPRETER_INLINE uint8_t AddressZeroPageX() { return static_cast<uint8_t>(Operand() + x); }
    INTERPRETER_INLINE uint8_t AddressZeroPageY() { return static_cast<uint8_t>(Operand() + y); }
    INTERPRETER_INLINE uint16_t PointerZeroPage(uint8_t pointer) {
        uint8_t low = ReadZeroPage(pointer);
        return static_cast<uint16_t>(low | (ReadZeroPage(static_cast<uint8_t>(pointer + 1)) << 8));
    }
    INTERPRETER_INLINE uint16_t AddressIndexedIndirect() {
        return PointerZeroPage(static_cast<uint8_t>(Operand() + x));
    }

    INTERPRETER_INLINE uint16_t Indexed(uint16_t base, uint8_t index, bool isRead) {
        uint16_t address = static_cast<uint16_t>(base + index);
        if (!isRead || ((base ^ address) & 0x100)) {
            Read(static_cast<uint16_t>((base & 0xFF00) | (address & 0x00FF)));
            if (isRead) ChargeExtraCycles(1);
        }
        return address;
    }
    INTERPRETER_INLINE uint16_t AddressAbsoluteX(bool isRead) { return Indexed(OperandWord(), x, isRead); }
    INTERPRETER_INLINE uint16_t AddressAbsoluteY(bool isRead) { return Indexed(OperandWord(), y, isRead); }
    INTERPRETER_INLINE uint16_t AddressIndirectIndexed(bool isRead) {
        return Indexed(PointerZeroPage(Operand()), y, isRead);
    }

    // ALU.
    INTERPRETER_INLINE void Adc(uint8_t value) {
        unsigned sum = a + value + (p & Flag::C);
        uint8_t result = static_cast<uint8_t>(sum);
        bool overflow = (~(a ^ value) & (a ^ result) & 0x80) != 0;
        p = static_cast<uint8_t>((p & ~(Flag::V | Flag::C)) | (overflow ? Flag::V : 0) | (sum > 0xFF ? Flag::C : 0));
        a = result;
        SetZn(result);
    }
    INTERPRETER_INLINE void Sbc(uint8_t value) { Adc(static_cast<uint8_t>(~value)); }
    INTERPRETER_INLINE void Compare(uint8_t reg, uint8_t value) {
        SetCarry(reg >= value);
        SetZn(static_cast<uint8_t>(reg - value));
    }
    INTERPRETER_INLINE void Ora(uint8_t value) { SetZn(a |= value); }
    INTERPRETER_INLINE void And(uint8_t value) { SetZn(a &= value); }
    INTERPRETER_INLINE void Eor(uint8_t value) { SetZn(a ^= value); }
    INTERPRETER_INLINE void Lda(uint8_t value) { SetZn(a = value); }
    INTERPRETER_INLINE void Ldx(uint8_t value) { SetZn(x = value); }
    INTERPRETER_INLINE void Ldy(uint8_t value) { SetZn(y = value); }
    INTERPRETER_INLINE void Lax(uint8_t value) { SetZn(a = x = value); }
    INTERPRETER_INLINE void Bit(uint8_t value) {
        p = static_cast<uint8_t>((p & ~(Flag::Z | Flag::V | Flag::N)) | (value & (Flag::V | Flag::N)) |
                                 ((a & value) ? 0 : Flag::Z));
    }

    INTERPRETER_INLINE uint8_t Asl(uint8_t value) {
        SetCarry(value & 0x80);
        value = static_cast<uint8_t>(value << 1);
        SetZn(value);
        return value;
    }
    INTERPRETER_INLINE uint8_t Lsr(uint8_t value) {
        SetCarry(value & 0x01);
        value >>= 1;
        SetZn(value);
        return value;
    }
    INTERPRETER_INLINE uint8_t Rol(uint8_t value) {
        uint8_t result = static_cast<uint8_t>((value << 1) | (p & Flag::C));
        SetCarry(value & 0x80);
        SetZn(result);
        return result;
    }
    INTERPRETER_INLINE uint8_t Ror(uint8_t value) {
        uint8_t result = static_cast<uint8_t>((value >> 1) | ((p & Flag::C) << 7));
        SetCarry(value & 0x01);
        SetZn(result);
        return result;
    }
    INTERPRETER_INLINE uint8_t Inc(uint8_t value) {
        SetZn(++value);
        return value;
    }
    INTERPRETER_INLINE uint8_t Dec(uint8_t value) {
        SetZn(--value);
        return value;
    }
    // The undocumented combinations: a shift or step of memory, then an ALU operation with it.
    INTERPRETER_INLINE uint8_t Slo(uint8_t value) {
        value = Asl(value);
        Ora(value);
        return value;
    }
    INTERPRETER_INLINE uint8_t Rla(uint8_t value) {
        value = Rol(value);
        And(value);
        return value;
    }
    INTERPRETER_INLINE uint8_t Sre(uint8_t value) {
        value = Lsr(value);
        Eor(value);
        return value;
    }
    INTERPRETER_INLINE uint8_t Rra(uint8_t value) {
        value = Ror(value);
        Adc(value);
        return value;
    }
    INTERPRETER_INLINE uint8_t Dcp(uint8_t value) {
        --value;
        Compare(a, value);
        return value;
    }
    INTERPRETER_INLINE uint8_t Isb(uint8_t value) {
        ++value;
        Sbc(value);
        return value;
    }

    // Read-modify-write: handler-served memory sees the old value written back before the result.
    template <uint8_t (Interpreter::*Operation)(uint8_t)>
    INTERPRETER_INLINE void Modify(uint16_t address) {
        uint8_t value = Read(address);
        Write(address, value);
        Write(address, (this->*Operation)(value));
    }
    template <uint8_t (Interpreter::*Operation)(uint8_t)>
    INTERPRETER_INLINE void ModifyZeroPage(uint8_t address) {
        WriteZeroPage(address, (this->*Operation)(ReadZeroPage(address)));
    }

    INTERPRETER_INLINE void Branch(bool taken) {
        int8_t offset = static_cast<int8_t>(Operand());
        if (!taken) return;
        uint16_t target = static_cast<uint16_t>(pc + offset);
        ChargeExtraCycles(((target ^ pc) & 0x100) ? 2 : 1);
        if constexpr (kWatchLoops)
            if (offset < 0 && loopWatch.arrivals > 0)
                LoopedBack(static_cast<uint16_t>(pc - 2), target, PackedRegisters(), p);
        pc = target;
    }
    INTERPRETER_INLINE uint32_t PackedRegisters() const {
        return static_cast<uint32_t>(a | x << 8 | y << 16 | s << 24);
    }

    // Stores of A AND X (etc.) AND (high byte of the base + 1), to the correctly carried address.
    INTERPRETER_INLINE void StoreHighAnd(uint16_t base, uint8_t index, uint8_t value) {
        uint16_t address = Indexed(base, index, false);
        Write(address, static_cast<uint8_t>(value & ((base >> 8) + 1)));
    }

    INTERPRETER_INLINE void EnterInterrupt(uint16_t vector) {
        ChargeExtraCycles(7);
        if constexpr (kWatchLoops) loopWatch.idleCycles = 0;
        Push(static_cast<uint8_t>(pc >> 8));
        Push(static_cast<uint8_t>(pc));
        Push(static_cast<uint8_t>((p & ~Flag::B) | Flag::U));
        p |= Flag::I;
        uint8_t low = Read(vector);
        pc = static_cast<uint16_t>(low | (Read(static_cast<uint16_t>(vector + 1)) << 8));
    }

    // The pending bits that call for the interrupt test when P is the P before the instruction:
    // NMI, reset and a held test always, the IRQ lines while I is clear.
    INTERPRETER_INLINE static uint32_t InterruptTestMask(uint8_t status) {
        return (status & Flag::I) ? kNonIrqBits | kInterruptTestHeld : ~0u;
    }

    // CLI, SEI and PLP: the test before the next instruction still takes the I flag from before
    // this one, and the one after it the new flag; it goes the full way, pending or not.
    INTERPRETER_INLINE void HoldInterruptTest() {
        cpu.savedStatus = p;
        cpu.pendingInterrupts |= kInterruptTestHeld;
    }

    // Before an instruction: at most one interrupt is taken. False when the slice ran out.
    INTERPRETER_INLINE bool ServiceInterrupts() {
        uint32_t pending = cpu.pendingInterrupts;
        if (pending & kResetRequest) {
            uint8_t low = Read(0xFFFC);
            pc = static_cast<uint16_t>(low | (Read(0xFFFD) << 8));
            p = Flag::I;
            cpu.jammed = 0;
            cpu.pendingInterrupts &= ~kResetRequest;
        } else if (pending & kNmiAfterNextInstruction) {
            cpu.pendingInterrupts = (pending & ~kNmiAfterNextInstruction) | kNmiRequest;
        } else if (pending & kNmiRequest) {
            if (!cpu.jammed) {
                EnterInterrupt(0xFFFA);
                cpu.pendingInterrupts &= ~kNmiRequest;
            }
        } else if (!(cpu.savedStatus & Flag::I) && !cpu.jammed) {
            EnterInterrupt(0xFFFE);
        }
        if (cycleTimestamp >= cpu.sliceEnd) {
            cpu.savedStatus = p;
            return false;
        }
        return true;
    }

    INTERPRETER_INLINE void Execute(uint8_t opcode) {
        uint16_t address;

        switch (opcode) {
            // Loads.
            case 0xA9: Lda(Operand()); break;
            case 0xA5: Lda(ReadZeroPage(Operand())); break;
            case 0xB5: Lda(ReadZeroPage(AddressZeroPageX())); break;
            case 0xAD: Lda(Read(OperandWord())); break;
            case 0xBD: Lda(Read(AddressAbsoluteX(true))); break;
            case 0xB9: Lda(Read(AddressAbsoluteY(true))); break;
            case 0xA1: Lda(Read(AddressIndexedIndirect())); break;
            case 0xB1: Lda(Read(AddressIndirectIndexed(true))); break;
            case 0xA2: Ldx(Operand()); break;
            case 0xA6: Ldx(ReadZeroPage(Operand())); break;
            case 0xB6: Ldx(ReadZeroPage(AddressZeroPageY())); break;
            case 0xAE: Ldx(Read(OperandWord())); break;
            case 0xBE: Ldx(Read(AddressAbsoluteY(true))); break;
            case 0xA0: Ldy(Operand()); break;
            case 0xA4: Ldy(ReadZeroPage(Operand())); break;
            case 0xB4: Ldy(ReadZeroPage(AddressZeroPageX())); break;
            case 0xAC: Ldy(Read(OperandWord())); break;
            case 0xBC: Ldy(Read(AddressAbsoluteX(true))); break;
            case 0xA7: Lax(ReadZeroPage(Operand())); break;
            case 0xB7: Lax(ReadZeroPage(AddressZeroPageY())); break;
            case 0xAF: Lax(Read(OperandWord())); break;
            case 0xBF: Lax(Read(AddressAbsoluteY(true))); break;
            case 0xA3: Lax(Read(AddressIndexedIndirect())); break;
            case 0xB3: Lax(Read(AddressIndirectIndexed(true))); break;

            // Stores.
            case 0x85: WriteZeroPage(Operand(), a); break;
            case 0x95: WriteZeroPage(AddressZeroPageX(), a); break;
            case 0x8D: Write(OperandWord(), a); break;
            case 0x9D: Write(AddressAbsoluteX(false), a); break;
            case 0x99: Write(AddressAbsoluteY(false), a); break;
            case 0x81: Write(AddressIndexedIndirect(), a); break;
            case 0x91: Write(AddressIndirectIndexed(false), a); break;
            case 0x86: WriteZeroPage(Operand(), x); break;
            case 0x96: WriteZeroPage(AddressZeroPageY(), x); break;
            case 0x8E: Write(OperandWord(), x); break;
            case 0x84: WriteZeroPage(Operand(), y); break;
            case 0x94: WriteZeroPage(AddressZeroPageX(), y); break;
            case 0x8C: Write(OperandWord(), y); break;
            case 0x87: WriteZeroPage(Operand(), a & x); break;
            case 0x97: WriteZeroPage(AddressZeroPageY(), a & x); break;
            case 0x8F: Write(OperandWord(), a & x); break;
            case 0x83:
                Write(AddressIndexedIndirect(), a & x);
                break;

                // ALU with A.
#define KESTALUNE_ALU(base, Operation)                                    \
    case base + 0x09: Operation(Operand()); break;                        \
    case base + 0x05: Operation(ReadZeroPage(Operand())); break;          \
    case base + 0x15: Operation(ReadZeroPage(AddressZeroPageX())); break; \
    case base + 0x0D: Operation(Read(OperandWord())); break;              \
    case base + 0x1D: Operation(Read(AddressAbsoluteX(true))); break;     \
    case base + 0x19: Operation(Read(AddressAbsoluteY(true))); break;     \
    case base + 0x01: Operation(Read(AddressIndexedIndirect())); break;   \
    case base + 0x11: Operation(Read(AddressIndirectIndexed(true))); break;
                KESTALUNE_ALU(0x00, Ora)
                KESTALUNE_ALU(0x20, And)
                KESTALUNE_ALU(0x40, Eor)
                KESTALUNE_ALU(0x60, Adc)
                KESTALUNE_ALU(0xE0, Sbc)
            case 0xC9: Compare(a, Operand()); break;
            case 0xC5: Compare(a, ReadZeroPage(Operand())); break;
            case 0xD5: Compare(a, ReadZeroPage(AddressZeroPageX())); break;
            case 0xCD: Compare(a, Read(OperandWord())); break;
            case 0xDD: Compare(a, Read(AddressAbsoluteX(true))); break;
            case 0xD9: Compare(a, Read(AddressAbsoluteY(true))); break;
            case 0xC1: Compare(a, Read(AddressIndexedIndirect())); break;
            case 0xD1: Compare(a, Read(AddressIndirectIndexed(true))); break;
            case 0xEB: Sbc(Operand()); break;
            case 0xE0: Compare(x, Operand()); break;
            case 0xE4: Compare(x, ReadZeroPage(Operand())); break;
            case 0xEC: Compare(x, Read(OperandWord())); break;
            case 0xC0: Compare(y, Operand()); break;
            case 0xC4: Compare(y, ReadZeroPage(Operand())); break;
            case 0xCC: Compare(y, Read(OperandWord())); break;
            case 0x24: Bit(ReadZeroPage(Operand())); break;
            case 0x2C:
                Bit(Read(OperandWord()));
                break;

                // Read-modify-write, documented and not.
#define KESTALUNE_RMW(zpOp, zpxOp, absOp, absxOp, Operation)                        \
    case zpOp: ModifyZeroPage<&Interpreter::Operation>(Operand()); break;           \
    case zpxOp: ModifyZeroPage<&Interpreter::Operation>(AddressZeroPageX()); break; \
    case absOp: Modify<&Interpreter::Operation>(OperandWord()); break;              \
    case absxOp:                                                                    \
        Modify<&Interpreter::Operation>(AddressAbsoluteX(false));                   \
        break;
#define KESTALUNE_RMW_EXTRA(absyOp, indxOp, indyOp, Operation)                     \
    case absyOp: Modify<&Interpreter::Operation>(AddressAbsoluteY(false)); break;  \
    case indxOp: Modify<&Interpreter::Operation>(AddressIndexedIndirect()); break; \
    case indyOp: Modify<&Interpreter::Operation>(AddressIndirectIndexed(false)); break;
                KESTALUNE_RMW(0x06, 0x16, 0x0E, 0x1E, Asl)
                KESTALUNE_RMW(0x46, 0x56, 0x4E, 0x5E, Lsr)
                KESTALUNE_RMW(0x26, 0x36, 0x2E, 0x3E, Rol)
                KESTALUNE_RMW(0x66, 0x76, 0x6E, 0x7E, Ror)
                KESTALUNE_RMW(0xE6, 0xF6, 0xEE, 0xFE, Inc)
                KESTALUNE_RMW(0xC6, 0xD6, 0xCE, 0xDE, Dec)
                KESTALUNE_RMW(0x07, 0x17, 0x0F, 0x1F, Slo)
                KESTALUNE_RMW_EXTRA(0x1B, 0x03, 0x13, Slo)
                KESTALUNE_RMW(0x27, 0x37, 0x2F, 0x3F, Rla)
                KESTALUNE_RMW_EXTRA(0x3B, 0x23, 0x33, Rla)
                KESTALUNE_RMW(0x47, 0x57, 0x4F, 0x5F, Sre)
                KESTALUNE_RMW_EXTRA(0x5B, 0x43, 0x53, Sre)
                KESTALUNE_RMW(0x67, 0x77, 0x6F, 0x7F, Rra)
                KESTALUNE_RMW_EXTRA(0x7B, 0x63, 0x73, Rra)
                KESTALUNE_RMW(0xC7, 0xD7, 0xCF, 0xDF, Dcp)
                KESTALUNE_RMW_EXTRA(0xDB, 0xC3, 0xD3, Dcp)
                KESTALUNE_RMW(0xE7, 0xF7, 0xEF, 0xFF, Isb)
                KESTALUNE_RMW_EXTRA(0xFB, 0xE3, 0xF3, Isb)
#undef KESTALUNE_ALU
#undef KESTALUNE_RMW
#undef KESTALUNE_RMW_EXTRA
            case 0x0A: a = Asl(a); break;
            case 0x4A: a = Lsr(a); break;
            case 0x2A: a = Rol(a); break;
            case 0x6A: a = Ror(a); break;

            // Registers.
            case 0xAA: SetZn(x = a); break;
            case 0x8A: SetZn(a = x); break;
            case 0xA8: SetZn(y = a); break;
            case 0x98: SetZn(a = y); break;
            case 0xBA: SetZn(x = s); break;
            case 0x9A: s = x; break;
            case 0xE8: SetZn(++x); break;
            case 0xCA: SetZn(--x); break;
            case 0xC8: SetZn(++y); break;
            case 0x88: SetZn(--y); break;

            // Flags.
            case 0x18: p &= ~Flag::C; break;
            case 0x38: p |= Flag::C; break;
            case 0x58:
                HoldInterruptTest();
                p &= ~Flag::I;
                break;
            case 0x78:
                HoldInterruptTest();
                p |= Flag::I;
                break;
            case 0xB8: p &= ~Flag::V; break;
            case 0xD8: p &= ~Flag::D; break;
            case 0xF8: p |= Flag::D; break;

            // Stack.
            case 0x48: Push(a); break;
            case 0x08: Push(p | Flag::B | Flag::U); break;
            case 0x68: SetZn(a = Pull()); break;
            case 0x28:
                HoldInterruptTest();
                p = Pull();
                break;

            // Jumps and calls.
            case 0x4C: {
                address = OperandWord();
                if constexpr (kWatchLoops) {
                    uint16_t closer = static_cast<uint16_t>(pc - 3);
                    if (address <= closer && loopWatch.arrivals > 0) LoopedBack(closer, address, PackedRegisters(), p);
                }
                pc = address;
                break;
            }
            case 0x6C: {
                address = OperandWord();
                uint8_t low = Read(address);
                // The pointer's high byte never carries: JMP ($xxFF) takes its high byte from $xx00.
                pc = static_cast<uint16_t>(low | (Read((address & 0xFF00) | ((address + 1) & 0x00FF)) << 8));
                break;
            }
            case 0x20: {
                uint8_t low = Operand();
                Push(static_cast<uint8_t>(pc >> 8));
                Push(static_cast<uint8_t>(pc));
                pc = static_cast<uint16_t>(low | (Operand() << 8));
                break;
            }
            case 0x60: {
                uint8_t low = Pull();
                pc = static_cast<uint16_t>((low | (Pull() << 8)) + 1);
                break;
            }
            case 0x40: {
                if constexpr (kWatchLoops) loopWatch.arrivals = kWatchedArrivals;
                p = Pull();
                cpu.savedStatus = p;  // RTI's I flag counts at once
                cpu.pendingInterrupts |= kInterruptTestHeld;
                uint8_t low = Pull();
                pc = static_cast<uint16_t>(low | (Pull() << 8));
                break;
            }
            case 0x00: {
                ++pc;
                Push(static_cast<uint8_t>(pc >> 8));
                Push(static_cast<uint8_t>(pc));
                Push(p | Flag::B | Flag::U);
                p |= Flag::I;
                cpu.savedStatus |= Flag::I;  // no IRQ directly after BRK
                cpu.pendingInterrupts |= kInterruptTestHeld;
                uint8_t low = Read(0xFFFE);
                pc = static_cast<uint16_t>(low | (Read(0xFFFF) << 8));
                break;
            }

            // Branches.
            case 0x10: Branch(!(p & Flag::N)); break;
            case 0x30: Branch(p & Flag::N); break;
            case 0x50: Branch(!(p & Flag::V)); break;
            case 0x70: Branch(p & Flag::V); break;
            case 0x90: Branch(!(p & Flag::C)); break;
            case 0xB0: Branch(p & Flag::C); break;
            case 0xD0: Branch(!(p & Flag::Z)); break;
            case 0xF0: Branch(p & Flag::Z); break;

            // NOPs of every length.
            case 0xEA:
            case 0x1A:
            case 0x3A:
            case 0x5A:
            case 0x7A:
            case 0xDA:
            case 0xFA: break;
            case 0x80:
            case 0x82:
            case 0x89:
            case 0xC2:
            case 0xE2:
            case 0x04:
            case 0x44:
            case 0x64:
            case 0x14:
            case 0x34:
            case 0x54:
            case 0x74:
            case 0xD4:
            case 0xF4: ++pc; break;
            case 0x0C: Read(OperandWord()); break;
            case 0x1C:
            case 0x3C:
            case 0x5C:
            case 0x7C:
            case 0xDC:
            case 0xFC: Read(AddressAbsoluteX(true)); break;

            // Undocumented immediates.
            case 0x0B:
            case 0x2B:
                And(Operand());
                SetCarry(a & 0x80);
                break;
            case 0x4B:
                a &= Operand();
                a = Lsr(a);
                break;
            case 0x6B: {
                uint8_t t = a & Operand();
                a = static_cast<uint8_t>((t >> 1) | ((p & Flag::C) << 7));
                p = static_cast<uint8_t>((p & ~(Flag::C | Flag::V)) | ((t & 0x80) ? Flag::C : 0) |
                                         (((t >> 7) ^ (t >> 6)) & 1 ? Flag::V : 0));
                SetZn(a);
                break;
            }
            case 0x8B: SetZn(a = (a | 0xEE) & x & Operand()); break;
            case 0xAB: SetZn(a = x = (a | 0xEE) & Operand()); break;
            case 0xCB: {
                uint8_t value = Operand();
                uint8_t masked = a & x;
                SetCarry(masked >= value);
                SetZn(x = static_cast<uint8_t>(masked - value));
                break;
            }

            // Undocumented stores that AND with the high byte of the base address + 1.
            case 0x93: {
                uint16_t base = PointerZeroPage(Operand());
                StoreHighAnd(base, y, a & x);
                break;
            }
            case 0x9F: StoreHighAnd(OperandWord(), y, a & x); break;
            case 0x9B:
                s = a & x;
                StoreHighAnd(OperandWord(), y, s);
                break;
            case 0x9C: StoreHighAnd(OperandWord(), x, y); break;
            case 0x9E: StoreHighAnd(OperandWord(), y, x); break;
            case 0xBB: {
                address = AddressAbsoluteY(false);
                uint8_t value = Read(address);
                Write(address, value);
                SetZn(a = x = s = value & s);
                Write(address, value);
                break;
            }

            // JAM: the processor locks up on the opcode until a reset.
            case 0x02:
            case 0x12:
            case 0x22:
            case 0x32:
            case 0x42:
            case 0x52:
            case 0x62:
            case 0x72:
            case 0x92:
            case 0xB2:
            case 0xD2:
            case 0xF2:
                cpu.jammed = 1;
                --pc;
                ChargeExtraCycles(kJamCycles);
                break;
        }
    }

    // Boards install their cycle hook at power, never while the CPU runs: a slice tests for it once.
    template <bool kTracing, bool kHooked>
    INTERPRETER_INLINE void Run() {
        // Every cycle charged moves the timestamp and takes 48 units from the budget: the slice ends
        // at the first instruction boundary at or past sliceEnd, and the budget left is worked out
        // once at the end.
        const uint32_t start = cycleTimestamp;
        const MasterClock budget = cpu.clockBudget;
        cpu.sliceEnd = start + static_cast<uint32_t>((budget + kMasterPerCpuCycle - 1) / kMasterPerCpuCycle);
        // Still in the idle loop the slice before left: its passes go first, before the interrupt
        // test the slice starts with (a hook may have ended them on a cycle charged past the end).
        bool running = true;
        if constexpr (kWatchLoops)
            if (pc == loopWatch.idleHead && loopWatch.idleCycles && ResumeIdleLoop(pc, PackedRegisters(), p))
                running = cycleTimestamp < cpu.sliceEnd;
        while (running) {
            // A level IRQ held off by I (the usual case: a masked frame interrupt) needs no test. The
            // previous P is kept only here: between these tests no instruction changes its I flag.
            if (cpu.pendingInterrupts & cpu.serviceMask) {
                uint32_t pending = cpu.pendingInterrupts & ~kInterruptTestHeld;
                cpu.pendingInterrupts = pending;
                if (pending && ((pending & kNonIrqBits) || !(cpu.savedStatus & Flag::I)) && !ServiceInterrupts()) break;
                cpu.savedStatus = p;
                cpu.serviceMask = InterruptTestMask(p);
            }
            if constexpr (kTracing) {
                Store();
                TraceInstruction();
            }
            uint8_t opcode = Fetch(pc);
            uint32_t cycles = kCycles[opcode];
            cycleTimestamp += cycles;
            int reported = static_cast<int>(cpu.cyclesToReport + cycles);
            cpu.cyclesToReport = 0;
            if constexpr (kHooked) CpuCycleHook(reported);
            ApuTick(reported);
            ++pc;
            Execute(opcode);
            if (cycleTimestamp >= cpu.sliceEnd) break;
        }
        cpu.clockBudget = budget - static_cast<MasterClock>(cycleTimestamp - start) * kMasterPerCpuCycle;
    }
};

// Idle loops. A game waiting for its NMI spins on a few instructions that read work RAM or ROM
// and write nothing: from the same registers every pass is the same pass. One is worked out
// aside, without touching the machine, and as many more as end before the sound unit's next
// event and before the slice runs out are skipped as their cycles. Nothing else can act in
// that time: interrupts come from those events, from handlers the loop does not reach and
// between slices. On a board that counts cycles only a loop of one instruction is skipped, its
// hook still told of every pass.

constexpr int kLongestIdlePass = 16;  // instructions

// A byte the CPU reads with no effect anywhere: work RAM through its own handlers, or a page
// read through CartRead alone.
bool PeekQuiet(uint16_t address, uint8_t& value) {
    if (const uint8_t* page = bus.fetchPages[address >> 11]) {
        value = page[address];
        return true;
    }
    if (address >= 0x2000 || !ReadsWorkRam(address)) return false;
    value = bus.ram[address & 0x7FF];
    return true;
}

// What an idle pass may hold, by opcode: reads, register and flag work (the I flag aside),
// branches and JMP. '#' immediate, 'z' zero page, 'x' and 'y' zero page indexed, 'a' absolute,
// 'X' and 'Y' absolute indexed, 'i' implied, 'b' branch, 'j' JMP; '.' ends the search.
constexpr char kIdlePassModes[16][17] = {
    /*        0123456789ABCDEF */
    /* 0 */ ".....z...#i..a..",
    /* 1 */ "b....x..iY...X..",
    /* 2 */ "....zz...#i.aa..",
    /* 3 */ "b....x..iY...X..",
    /* 4 */ ".....z...#i.ja..",
    /* 5 */ "b....x...Y...X..",
    /* 6 */ ".....z...#i..a..",
    /* 7 */ "b....x...Y...X..",
    /* 8 */ "........i.i.....",
    /* 9 */ "b.......i.i.....",
    /* A */ "#.#.zzz.i#i.aaa.",
    /* B */ "b...xxy.iYi.XXY.",
    /* C */ "#...zz..i#i.aa..",
    /* D */ "b....x..iY...X..",
    /* E */ "#...zz..i#i.aa..",
    /* F */ "b....x..iY...X..",
};

// The cycles of one pass from head when it reads only quiet bytes and comes back to head with
// the registers and P it started with; 0 otherwise. The operations are the interpreter's own.
uint32_t IdlePassCycles(uint16_t head, uint32_t registers, uint8_t status) {
    Cpu::State start{};
    start.pc = head;
    start.a = static_cast<uint8_t>(registers);
    start.x = static_cast<uint8_t>(registers >> 8);
    start.y = static_cast<uint8_t>(registers >> 16);
    start.s = static_cast<uint8_t>(registers >> 24);
    start.p = status;
    Interpreter<true> pass(start);
    uint32_t cycles = 0;
    for (int step = 0; step < kLongestIdlePass; ++step) {
        uint8_t opcode, low, high, value = 0;
        if (!PeekQuiet(pass.pc, opcode)) return 0;
        char mode = kIdlePassModes[opcode >> 4][opcode & 15];
        if (mode == '.') return 0;
        cycles += kCycles[opcode];
        uint16_t next = static_cast<uint16_t>(pass.pc + 1);
        if (mode != 'i' && !PeekQuiet(next++, low)) return 0;
        switch (mode) {
            case '#': value = low; break;
            case 'z': value = bus.ram[low]; break;
            case 'x': value = bus.ram[static_cast<uint8_t>(low + pass.x)]; break;
            case 'y': value = bus.ram[static_cast<uint8_t>(low + pass.y)]; break;
            case 'a':
            case 'X':
            case 'Y':
            case 'j': {
                if (!PeekQuiet(next++, high)) return 0;
                uint16_t base = static_cast<uint16_t>(low | high << 8);
                if (mode == 'j') {
                    next = base;
                    break;
                }
                uint8_t index = mode == 'X' ? pass.x : mode == 'Y' ? pass.y : 0;
                uint16_t address = static_cast<uint16_t>(base + index);
                if ((base ^ address) & 0x100) {
                    uint8_t dummy;
                    if (!PeekQuiet(static_cast<uint16_t>((base & 0xFF00) | (address & 0x00FF)), dummy)) return 0;
                    ++cycles;
                }
                if (!PeekQuiet(address, value)) return 0;
                break;
            }
            case 'b': {
                static constexpr uint8_t kTested[4] = {Flag::N, Flag::V, Flag::C, Flag::Z};
                bool taken = ((pass.p & kTested[opcode >> 6]) != 0) == ((opcode & 0x20) != 0);
                if (taken) {
                    uint16_t target = static_cast<uint16_t>(next + static_cast<int8_t>(low));
                    cycles += ((target ^ next) & 0x100) ? 2 : 1;
                    next = target;
                }
                break;
            }
            default: break;
        }
        pass.pc = next;
        if ((opcode & 3) == 1) {
            switch (opcode >> 5) {
                case 0: pass.Ora(value); break;
                case 1: pass.And(value); break;
                case 2: pass.Eor(value); break;
                case 3: pass.Adc(value); break;
                case 5: pass.Lda(value); break;
                case 6: pass.Compare(pass.a, value); break;
                case 7: pass.Sbc(value); break;
            }
        } else {
            switch (opcode) {
                case 0xA2:
                case 0xA6:
                case 0xB6:
                case 0xAE:
                case 0xBE: pass.Ldx(value); break;
                case 0xA0:
                case 0xA4:
                case 0xB4:
                case 0xAC:
                case 0xBC: pass.Ldy(value); break;
                case 0xE0:
                case 0xE4:
                case 0xEC: pass.Compare(pass.x, value); break;
                case 0xC0:
                case 0xC4:
                case 0xCC: pass.Compare(pass.y, value); break;
                case 0x24:
                case 0x2C: pass.Bit(value); break;
                case 0xAA: pass.SetZn(pass.x = pass.a); break;
                case 0x8A: pass.SetZn(pass.a = pass.x); break;
                case 0xA8: pass.SetZn(pass.y = pass.a); break;
                case 0x98: pass.SetZn(pass.a = pass.y); break;
                case 0xBA: pass.SetZn(pass.x = pass.s); break;
                case 0x9A: pass.s = pass.x; break;
                case 0xE8: pass.SetZn(++pass.x); break;
                case 0xCA: pass.SetZn(--pass.x); break;
                case 0xC8: pass.SetZn(++pass.y); break;
                case 0x88: pass.SetZn(--pass.y); break;
                case 0x18: pass.p &= ~Flag::C; break;
                case 0x38: pass.p |= Flag::C; break;
                case 0xB8: pass.p &= ~Flag::V; break;
                case 0xD8: pass.p &= ~Flag::D; break;
                case 0xF8: pass.p |= Flag::D; break;
                case 0x0A: pass.a = pass.Asl(pass.a); break;
                case 0x4A: pass.a = pass.Lsr(pass.a); break;
                case 0x2A: pass.a = pass.Rol(pass.a); break;
                case 0x6A: pass.a = pass.Ror(pass.a); break;
                default: break;  // NOP, branches, JMP
            }
        }
        if (pass.pc == head) return pass.PackedRegisters() == registers && pass.p == status ? cycles : 0;
    }
    return 0;
}

// With a board counting cycles only a loop of one instruction is skipped, and the hook is told
// of each pass as at its fetch; the passes stop after one in which the hook raised an
// interrupt, charged cycles or changed what the pass reads. Returns the cycles gone.
[[gnu::noinline]] uint32_t HookedIdlePasses(uint16_t closer, uint16_t head, uint32_t length, uint32_t passes,
                                            uint32_t serviced) {
    if (closer != head) return 0;
    const uint32_t extra = cpu.cyclesToReport;  // the taken branch's, told at the next fetch
    uint32_t done = 0;
    cpu.pc = head;
    while (done < passes) {
        // A hook that tells its horizon takes the quiet passes in one call.
        uint32_t quiet = CpuCycleHookHorizon ? static_cast<uint32_t>(std::max(0, CpuCycleHookHorizon())) / length : 0;
        uint32_t chunk = quiet > 1 ? std::min(quiet, passes - done) : 1;
        cycleTimestamp += chunk * length - extra;
        cpu.cyclesToReport = 0;
        CpuCycleHook(static_cast<int>(chunk * length));
        cycleTimestamp += extra;
        cpu.cyclesToReport += extra;
        done += chunk;
        if (cpu.cyclesToReport != extra || (cpu.pendingInterrupts & serviced) || !loopWatch.idleCycles) break;
    }
    return done * length;
}

uint64_t LoopKey(uint16_t closer, uint16_t head, uint32_t registers, uint8_t status) {
    return head | static_cast<uint64_t>(registers) << 16 | static_cast<uint64_t>(status) << 48 |
           static_cast<uint64_t>(static_cast<uint8_t>(closer - head)) << 56;
}

// At the head of an idle pass, with the closer's extra cycles still to be told: the passes that
// fit in the slice and leave the sound unit's countdown above zero go as their cycles, returned.
uint32_t SkipIdlePasses(uint16_t closer, uint16_t head, uint32_t length, uint32_t serviced) {
    if (cpu.pendingInterrupts & serviced) return 0;
    int32_t toEnd = static_cast<int32_t>(cpu.sliceEnd - cycleTimestamp);
    if (toEnd <= 0) return 0;
    // A pass of one instruction may end the slice, as the slice ends at the first instruction
    // boundary at or past its end; a longer pass must end before it.
    uint32_t bySlice = closer == head ? (static_cast<uint32_t>(toEnd) + length - 1) / length
                                      : static_cast<uint32_t>(toEnd - 1) / length;
    uint32_t byCountdown = static_cast<uint32_t>(std::max(0, Apu::apu.tickCountdown - 1)) / length;
    uint32_t passes = std::min(bySlice, byCountdown);
    if (!passes) return 0;
    uint32_t cycles = passes * length;
    if (CpuCycleHook) {
        cycles = HookedIdlePasses(closer, head, length, passes, serviced);
    } else {
        cycleTimestamp += cycles;
    }
    Apu::apu.tickCountdown -= static_cast<int32_t>(cycles);
    idleCyclesSkipped += cycles;
    return cycles;
}

void LoopedBack(uint16_t closer, uint16_t head, uint32_t registers, uint8_t status) {
    uint64_t key = LoopKey(closer, head, registers, status);
    --loopWatch.arrivals;
    if (!loopWatch.idleCycles || key != loopWatch.idleKey) {
        // A loop is looked at from its second pass with the same registers.
        if (key != loopWatch.key || !skipIdleLoops) {
            loopWatch.key = key;
            return;
        }
        uint32_t length = IdlePassCycles(head, registers, status);
        if (!length) {
            loopWatch.arrivals = 0;
            return;
        }
        loopWatch.idleKey = key;
        loopWatch.idleCycles = length;
        loopWatch.idleExtra = cpu.cyclesToReport;
        loopWatch.idleHead = head;
        loopWatch.idleCloser = closer;
    }
    loopWatch.arrivals = kWatchedArrivals;
    SkipIdlePasses(closer, head, loopWatch.idleCycles, cpu.serviceMask);
}

bool ResumeIdleLoop(uint16_t head, uint32_t registers, uint8_t status) {
    if (cpu.cyclesToReport != loopWatch.idleExtra || ((cpu.savedStatus ^ status) & Flag::I)) return false;
    if (LoopKey(loopWatch.idleCloser, head, registers, status) != loopWatch.idleKey) return false;
    // What the slice's first test would take, and the passes' tests after it.
    uint32_t serviced = ((status & Flag::I) ? kNonIrqBits : ~0u) & ~kInterruptTestHeld;
    if (!SkipIdlePasses(loopWatch.idleCloser, head, loopWatch.idleCycles, serviced)) return false;
    cpu.savedStatus = status;  // as the test at the head leaves it
    return true;
}

// The registers live in this frame while the slice runs.
template <bool kTracing, bool kHooked>
void RunSlice() {
    Interpreter<!kHooked, !kTracing> interpreter(cpu);
    interpreter.template Run<kTracing, kHooked>();
    interpreter.Store();
    cpu.pendingInterrupts &= ~kInterruptTestHeld;
}

}  // namespace

void InitCpu() {
    cpu = {};
    for (int value = 0; value < 256; ++value)
        zeroNegative[value] = static_cast<uint8_t>((value == 0 ? Flag::Z : 0) | (value & 0x80 ? Flag::N : 0));
}

void PowerCpu() {
    cpu = {};
    ForgetIdleLoops();
    cycleTimestamp = 0;
    ResetCpu();
}

void ResetCpu() {
    ForgetIdleLoops();
    cpu.pendingInterrupts = kResetRequest;
}

void RunCpu(Dot dots) {
    savedStatusRecord = 0;
    loopWatch.arrivals = kWatchedArrivals;
    cpu.clockBudget += dots * (isPal ? 15 : 16);
    if (cpu.clockBudget <= 0) return;
    // Outside a slice P may have been set from anywhere: the first test goes the full way.
    cpu.pendingInterrupts |= kInterruptTestHeld;
    cpu.serviceMask = ~0u;
    bool hooked = CpuCycleHook != nullptr;
    if (CpuTraceActive())
        hooked ? RunSlice<true, true>() : RunSlice<true, false>();
    else
        hooked ? RunSlice<false, true>() : RunSlice<false, false>();
}

void SetIdleLoopSkipping(bool enabled) {
    skipIdleLoops = enabled;
    ForgetIdleLoops();
}
void ForgetIdleLoops() {
    loopWatch.idleCycles = 0;
}
uint64_t IdleCyclesSkipped() {
    return idleCyclesSkipped;
}

void IrqAssert(uint32_t mask) {
    cpu.pendingInterrupts |= mask;
}
void IrqRelease(uint32_t mask) {
    cpu.pendingInterrupts &= ~mask;
}
void TriggerNmi() {
    cpu.pendingInterrupts |= kNmiRequest;
}
void TriggerNmiDelayed() {
    cpu.pendingInterrupts |= kNmiAfterNextInstruction;
}

// Called from handlers while the CPU runs (DMA) and between slices: the budget is kept here
// for the latter.
uint8_t ReadCycle(uint16_t address) {
    ChargeExtraCycles(1);
    cpu.clockBudget -= kMasterPerCpuCycle;
    return Read(address);
}

void WriteCycle(uint16_t address, uint8_t value) {
    ChargeExtraCycles(1);
    cpu.clockBudget -= kMasterPerCpuCycle;
    Write(address, value);
}

StateField cpuRegisterFields[] = {
    Field(&cpu.pc, 2 | kStateMultiByte, "PC"),
    Field(&cpu.a, 1, "A"),
    Field(&cpu.p, 1, "P"),
    Field(&cpu.x, 1, "X"),
    Field(&cpu.y, 1, "Y"),
    Field(&cpu.s, 1, "S"),
    Field(bus.ram, sizeof bus.ram, "RAM"),
    EndOfFields(),
};

StateField cpuTimingFields[] = {
    Field(&cpu.jammed, 1, "JAMM"),
    Field(&cpu.pendingInterrupts, 4 | kStateMultiByte, "IQLB"),
    Field(&cpu.cyclesToReport, 4 | kStateMultiByte, "ICoa"),
    Field(&cpu.clockBudget, 4 | kStateMultiByte, "ICou"),
    Field(&cycleTimestampBase, 8 | kStateMultiByte, "TSBS"),
    Field(&savedStatusRecord, 4 | kStateMultiByte, "SVST"),
    EndOfFields(),
};

void CpuBeforeStateSave() {
    ApuSyncCountdowns();
    savedStatusRecord = kSavedStatusFilled | static_cast<uint32_t>(cpu.p) << 8 | cpu.savedStatus;
}

// A state file is outside input: between frames the budget is only an overshoot (a JAM plus
// a DMA at most) and the unreported cycles are a handful. A state without a filled "SVST" for
// this P (an older file) takes P itself, which can differ only in when one interrupt is taken.
void CpuAfterStateLoad() {
    ForgetIdleLoops();
    if (cpu.clockBudget < -65536) cpu.clockBudget = -65536;
    if (cpu.clockBudget > 0) cpu.clockBudget = 0;
    if (cpu.cyclesToReport > 2048) cpu.cyclesToReport = 2048;
    cpu.pendingInterrupts &= kKnownInterruptBits;
    cpu.jammed = cpu.jammed ? 1 : 0;
    bool recorded = (savedStatusRecord >> 16) == 1 && ((savedStatusRecord >> 8) & 0xFF) == cpu.p;
    cpu.savedStatus = recorded ? static_cast<uint8_t>(savedStatusRecord) : cpu.p;
    savedStatusRecord = 0;
}
