/*
 * Turns the CPU state before an instruction runs into one text line and writes it to a stream the
 * caller supplies. TraceInstruction gets the text from FormatTraceLine, which looks up the opcode
 * byte in a 256-entry table, takes the operand length from the addressing mode and has Disassemble
 * work out the effective address from the current X and Y. The stream pointer doubles as the
 * on/off switch: SetCpuTrace sets it, CpuTraceActive tests it, and TraceInstruction needs it
 * non-null.
 */
#include "core/cpu_trace.h"

#include <cstdarg>

#include "core/address_space.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "core/ppu.h"

namespace {

// Null while tracing is off. Borrowed from the caller: nothing here opens or closes it.
FILE* traceFile;

// The order matters: kModeLength is indexed by these values, so a mode added or moved here needs
// the same change there.
enum Mode : uint8_t { Imp, Acc, Imm, Zp, Zpx, Zpy, Abs, Abx, Aby, Ind, Izx, Izy, Rel };

struct Opcode {
    char name[4];
    Mode mode;
    bool official;
};

constexpr bool O = true;   // documented
constexpr bool U = false;  // undocumented

// Indexed by the opcode byte: the headings give the high digit, and the sixteen entries below each
// run through the low digit. $4C is the thirteenth entry of group 4, JMP with Abs. Dropping an
// entry would shift all later ones and still compile, as the end is zero-filled. The flag belongs
// to the encoding, not the name: NOP is documented at $EA but not at $1A.
constexpr Opcode kOpcodes[256] = {
    // 0
    {"BRK", Imp, O},
    {"ORA", Izx, O},
    {"JAM", Imp, U},
    {"SLO", Izx, U},
    {"NOP", Zp, U},
    {"ORA", Zp, O},
    {"ASL", Zp, O},
    {"SLO", Zp, U},
    {"PHP", Imp, O},
    {"ORA", Imm, O},
    {"ASL", Acc, O},
    {"ANC", Imm, U},
    {"NOP", Abs, U},
    {"ORA", Abs, O},
    {"ASL", Abs, O},
    {"SLO", Abs, U},
    // 1
    {"BPL", Rel, O},
    {"ORA", Izy, O},
    {"JAM", Imp, U},
    {"SLO", Izy, U},
    {"NOP", Zpx, U},
    {"ORA", Zpx, O},
    {"ASL", Zpx, O},
    {"SLO", Zpx, U},
    {"CLC", Imp, O},
    {"ORA", Aby, O},
    {"NOP", Imp, U},
    {"SLO", Aby, U},
    {"NOP", Abx, U},
    {"ORA", Abx, O},
    {"ASL", Abx, O},
    {"SLO", Abx, U},
    // 2
    {"JSR", Abs, O},
    {"AND", Izx, O},
    {"JAM", Imp, U},
    {"RLA", Izx, U},
    {"BIT", Zp, O},
    {"AND", Zp, O},
    {"ROL", Zp, O},
    {"RLA", Zp, U},
    {"PLP", Imp, O},
    {"AND", Imm, O},
    {"ROL", Acc, O},
    {"ANC", Imm, U},
    {"BIT", Abs, O},
    {"AND", Abs, O},
    {"ROL", Abs, O},
    {"RLA", Abs, U},
    // 3
    {"BMI", Rel, O},
    {"AND", Izy, O},
    {"JAM", Imp, U},
    {"RLA", Izy, U},
    {"NOP", Zpx, U},
    {"AND", Zpx, O},
    {"ROL", Zpx, O},
    {"RLA", Zpx, U},
    {"SEC", Imp, O},
    {"AND", Aby, O},
    {"NOP", Imp, U},
    {"RLA", Aby, U},
    {"NOP", Abx, U},
    {"AND", Abx, O},
    {"ROL", Abx, O},
    {"RLA", Abx, U},
    // 4
    {"RTI", Imp, O},
    {"EOR", Izx, O},
    {"JAM", Imp, U},
    {"SRE", Izx, U},
    {"NOP", Zp, U},
    {"EOR", Zp, O},
    {"LSR", Zp, O},
    {"SRE", Zp, U},
    {"PHA", Imp, O},
    {"EOR", Imm, O},
    {"LSR", Acc, O},
    {"ALR", Imm, U},
    {"JMP", Abs, O},
    {"EOR", Abs, O},
    {"LSR", Abs, O},
    {"SRE", Abs, U},
    // 5
    {"BVC", Rel, O},
    {"EOR", Izy, O},
    {"JAM", Imp, U},
    {"SRE", Izy, U},
    {"NOP", Zpx, U},
    {"EOR", Zpx, O},
    {"LSR", Zpx, O},
    {"SRE", Zpx, U},
    {"CLI", Imp, O},
    {"EOR", Aby, O},
    {"NOP", Imp, U},
    {"SRE", Aby, U},
    {"NOP", Abx, U},
    {"EOR", Abx, O},
    {"LSR", Abx, O},
    {"SRE", Abx, U},
    // 6
    {"RTS", Imp, O},
    {"ADC", Izx, O},
    {"JAM", Imp, U},
    {"RRA", Izx, U},
    {"NOP", Zp, U},
    {"ADC", Zp, O},
    {"ROR", Zp, O},
    {"RRA", Zp, U},
    {"PLA", Imp, O},
    {"ADC", Imm, O},
    {"ROR", Acc, O},
    {"ARR", Imm, U},
    {"JMP", Ind, O},
    {"ADC", Abs, O},
    {"ROR", Abs, O},
    {"RRA", Abs, U},
    // 7
    {"BVS", Rel, O},
    {"ADC", Izy, O},
    {"JAM", Imp, U},
    {"RRA", Izy, U},
    {"NOP", Zpx, U},
    {"ADC", Zpx, O},
    {"ROR", Zpx, O},
    {"RRA", Zpx, U},
    {"SEI", Imp, O},
    {"ADC", Aby, O},
    {"NOP", Imp, U},
    {"RRA", Aby, U},
    {"NOP", Abx, U},
    {"ADC", Abx, O},
    {"ROR", Abx, O},
    {"RRA", Abx, U},
    // 8
    {"NOP", Imm, U},
    {"STA", Izx, O},
    {"NOP", Imm, U},
    {"SAX", Izx, U},
    {"STY", Zp, O},
    {"STA", Zp, O},
    {"STX", Zp, O},
    {"SAX", Zp, U},
    {"DEY", Imp, O},
    {"NOP", Imm, U},
    {"TXA", Imp, O},
    {"XAA", Imm, U},
    {"STY", Abs, O},
    {"STA", Abs, O},
    {"STX", Abs, O},
    {"SAX", Abs, U},
    // 9
    {"BCC", Rel, O},
    {"STA", Izy, O},
    {"JAM", Imp, U},
    {"AHX", Izy, U},
    {"STY", Zpx, O},
    {"STA", Zpx, O},
    {"STX", Zpy, O},
    {"SAX", Zpy, U},
    {"TYA", Imp, O},
    {"STA", Aby, O},
    {"TXS", Imp, O},
    {"TAS", Aby, U},
    {"SHY", Abx, U},
    {"STA", Abx, O},
    {"SHX", Aby, U},
    {"AHX", Aby, U},
    // A
    {"LDY", Imm, O},
    {"LDA", Izx, O},
    {"LDX", Imm, O},
    {"LAX", Izx, U},
    {"LDY", Zp, O},
    {"LDA", Zp, O},
    {"LDX", Zp, O},
    {"LAX", Zp, U},
    {"TAY", Imp, O},
    {"LDA", Imm, O},
    {"TAX", Imp, O},
    {"LXA", Imm, U},
    {"LDY", Abs, O},
    {"LDA", Abs, O},
    {"LDX", Abs, O},
    {"LAX", Abs, U},
    // B
    {"BCS", Rel, O},
    {"LDA", Izy, O},
    {"JAM", Imp, U},
    {"LAX", Izy, U},
    {"LDY", Zpx, O},
    {"LDA", Zpx, O},
    {"LDX", Zpy, O},
    {"LAX", Zpy, U},
    {"CLV", Imp, O},
    {"LDA", Aby, O},
    {"TSX", Imp, O},
    {"LAS", Aby, U},
    {"LDY", Abx, O},
    {"LDA", Abx, O},
    {"LDX", Aby, O},
    {"LAX", Aby, U},
    // C
    {"CPY", Imm, O},
    {"CMP", Izx, O},
    {"NOP", Imm, U},
    {"DCP", Izx, U},
    {"CPY", Zp, O},
    {"CMP", Zp, O},
    {"DEC", Zp, O},
    {"DCP", Zp, U},
    {"INY", Imp, O},
    {"CMP", Imm, O},
    {"DEX", Imp, O},
    {"AXS", Imm, U},
    {"CPY", Abs, O},
    {"CMP", Abs, O},
    {"DEC", Abs, O},
    {"DCP", Abs, U},
    // D
    {"BNE", Rel, O},
    {"CMP", Izy, O},
    {"JAM", Imp, U},
    {"DCP", Izy, U},
    {"NOP", Zpx, U},
    {"CMP", Zpx, O},
    {"DEC", Zpx, O},
    {"DCP", Zpx, U},
    {"CLD", Imp, O},
    {"CMP", Aby, O},
    {"NOP", Imp, U},
    {"DCP", Aby, U},
    {"NOP", Abx, U},
    {"CMP", Abx, O},
    {"DEC", Abx, O},
    {"DCP", Abx, U},
    // E
    {"CPX", Imm, O},
    {"SBC", Izx, O},
    {"NOP", Imm, U},
    {"ISB", Izx, U},
    {"CPX", Zp, O},
    {"SBC", Zp, O},
    {"INC", Zp, O},
    {"ISB", Zp, U},
    {"INX", Imp, O},
    {"SBC", Imm, O},
    {"NOP", Imp, O},
    {"SBC", Imm, U},
    {"CPX", Abs, O},
    {"SBC", Abs, O},
    {"INC", Abs, O},
    {"ISB", Abs, U},
    // F
    {"BEQ", Rel, O},
    {"SBC", Izy, O},
    {"JAM", Imp, U},
    {"ISB", Izy, U},
    {"NOP", Zpx, U},
    {"SBC", Zpx, O},
    {"INC", Zpx, O},
    {"ISB", Zpx, U},
    {"SED", Imp, O},
    {"SBC", Aby, O},
    {"NOP", Imp, U},
    {"ISB", Aby, U},
    {"NOP", Abx, U},
    {"SBC", Abx, O},
    {"INC", Abx, O},
    {"ISB", Abx, U},
};

// Bytes per instruction with the opcode included, so 1 means no operand, 2 uses low only and 3
// uses low and high.
constexpr int kModeLength[] = {1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 2, 2, 2};

// Work RAM directly, cartridge space through its handler; registers read as $FF, since
// reading them would change the machine.
uint8_t Peek(uint16_t address) {
    // The 2 KB of RAM repeat up to $1FFF; the mask folds $0810 onto $0010.
    if (address < 0x2000) return AddressSpace::bus.ram[address & 0x7FF];
    if (address >= 0x6000) return AddressSpace::bus.read[address](address);
    return 0xFF;
}

// The high byte's address is passed separately because it is not always address + 1: the 6502
// wraps these pointers within their page.
uint16_t PeekWord(uint16_t address, uint16_t next) {
    return static_cast<uint16_t>(Peek(address) | (Peek(next) << 8));
}

void Append(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& text, const char* format, ...) {
    // vsnprintf cuts anything past 63 characters. The longest piece, the register block, takes
    // about 38.
    char buffer[64];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    text += buffer;
}

// Builds the operand text from bytes already fetched and adds the value at the effective address.
// The instruction has not run yet, so a store shows the old contents, not what it is about to
// write.
std::string Disassemble(uint16_t pc, const Opcode& op, uint8_t low, uint8_t high) {
    using Cpu::cpu;
    std::string text = op.name;
    uint16_t word = static_cast<uint16_t>(low | (high << 8));
    // JMP and JSR go to the address instead of using the byte there, so their Abs form prints no
    // value. Testing the second letter keeps JAM out.
    bool isJump = op.name[0] == 'J' && (op.name[1] == 'M' || op.name[1] == 'S');
    switch (op.mode) {
        case Imp: break;
        case Acc: text += " A"; break;
        case Imm: Append(text, " #$%02X", low); break;
        case Zp: Append(text, " $%02X = %02X", low, Peek(low)); break;
        case Zpx: {
            // The cast keeps the sum in page zero: low $F0 with X $20 gives $10, not $0110.
            uint8_t address = static_cast<uint8_t>(low + cpu.x);
            Append(text, " $%02X,X @ %02X = %02X", low, address, Peek(address));
            break;
        }
        case Zpy: {
            uint8_t address = static_cast<uint8_t>(low + cpu.y);
            Append(text, " $%02X,Y @ %02X = %02X", low, address, Peek(address));
            break;
        }
        case Abs:
            if (isJump)
                Append(text, " $%04X", word);
            else
                Append(text, " $%04X = %02X", word, Peek(word));
            break;
        case Abx: {
            uint16_t address = static_cast<uint16_t>(word + cpu.x);
            Append(text, " $%04X,X @ %04X = %02X", word, address, Peek(address));
            break;
        }
        case Aby: {
            uint16_t address = static_cast<uint16_t>(word + cpu.y);
            Append(text, " $%04X,Y @ %04X = %02X", word, address, Peek(address));
            break;
        }
        case Ind: {
            // The 6502 does not carry into the pointer's high byte here: for ($02FF) the low half
            // comes from $02FF and the high half from $0200.
            uint16_t next = static_cast<uint16_t>((word & 0xFF00) | ((word + 1) & 0xFF));
            Append(text, " ($%04X) = %04X", word, PeekWord(word, next));
            break;
        }
        case Izx: {
            // X is added before the pointer is read. Low $FE with X 1 puts the pointer at $FF, and
            // its high byte then comes from $00.
            uint8_t pointer = static_cast<uint8_t>(low + cpu.x);
            uint16_t address = PeekWord(pointer, static_cast<uint8_t>(pointer + 1));
            Append(text, " ($%02X,X) @ %02X = %04X = %02X", low, pointer, address, Peek(address));
            break;
        }
        case Izy: {
            uint16_t base = PeekWord(low, static_cast<uint8_t>(low + 1));
            // Y is added after the pointer is read, with carry: a pointer of $03F0 and Y $20 give
            // $0410.
            uint16_t address = static_cast<uint16_t>(base + cpu.y);
            Append(text, " ($%02X),Y = %04X @ %04X = %02X", low, base, address, Peek(address));
            break;
        }
        // The offset is signed and counts from the next instruction: at $C010, low $F0 is -16, so
        // the target is $C002.
        case Rel: Append(text, " $%04X", static_cast<uint16_t>(pc + 2 + static_cast<int8_t>(low))); break;
    }
    return text;
}

}  // namespace

void SetCpuTrace(FILE* trace) {
    traceFile = trace;
}
bool CpuTraceActive() {
    return traceFile != nullptr;
}

std::string FormatTraceLine() {
    using Cpu::cpu;
    uint16_t pc = cpu.pc;
    uint8_t opcodeByte = Peek(pc);
    const Opcode& op = kOpcodes[opcodeByte];
    int length = kModeLength[op.mode];
    uint8_t low = length > 1 ? Peek(static_cast<uint16_t>(pc + 1)) : 0;
    uint8_t high = length > 2 ? Peek(static_cast<uint16_t>(pc + 2)) : 0;

    std::string line;
    // Absent operand bytes become three blanks each, so the disassembly starts after sixteen
    // characters whatever the length.
    Append(line, "%04X  %02X ", pc, opcodeByte);
    if (length > 1)
        Append(line, "%02X ", low);
    else
        line += "   ";
    if (length > 2)
        Append(line, "%02X ", high);
    else
        line += "   ";
    line += op.official ? ' ' : '*';
    std::string disassembly = Disassemble(pc, op, low, high);
    // resize cuts as well as pads. The longest text, the Izy form, has 30 characters, so 32 loses
    // nothing and leaves a gap before the registers.
    disassembly.resize(32, ' ');
    line += disassembly;

    const Ppu::State& ppu = Ppu::ppu;
    // Master clock units since the PPU line began. With isPal false, 160 units make dot 10; the
    // remainder taken below keeps the printed dot within 0 to 340.
    uint32_t elapsed = cycleTimestamp * kMasterPerCpuCycle - ppu.lineStart;
    uint32_t dot = elapsed / (isPal ? 15 : 16);
    // P as the hardware shows it: there is no B flip-flop, and bit 5 always reads 1.
    uint8_t status = static_cast<uint8_t>((cpu.p & ~Flag::B) | Flag::U);
    Append(line, "A:%02X X:%02X Y:%02X P:%02X SP:%02X PPU:%3d,%3u ", cpu.a, cpu.x, cpu.y, status, cpu.s, ppu.scanline,
           dot % 341);
    // cycleTimestamp alone is not the total; the cycles held in the base have to be added.
    line += "CYC:" + std::to_string(cycleTimestampBase + cycleTimestamp);
    return line;
}

// Call it only while CpuTraceActive is true, and before the instruction executes, since the line
// shows the registers as they are now. The newline is added first so that the whole line goes out
// in one fwrite.
void TraceInstruction() {
    std::string line = FormatTraceLine();
    line += '\n';
    fwrite(line.data(), 1, line.size(), traceFile);
}
