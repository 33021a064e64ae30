// Paddles, mats, keyboards, buzzers, the tablet and the readers: each a shift register or a
// latch that the game clocks through $4016/$4017, loaded from the host once a frame.
#include <cstring>
#include <iterator>

#include "core/input_devices.h"
#include "core/machine.h"

namespace {

using InputPorts::input;

// Sets or clears the bits of mask in value.
uint8_t WithBits(uint8_t value, uint8_t mask, bool set) {
    return static_cast<uint8_t>(set ? (value | mask) : (value & ~mask));
}

uint32_t Word(void* data) {
    return data ? *static_cast<const uint32_t*>(data) : 0;
}

// ---- Power Pad: a 12-button mat on two serial lines -------------------------------------------

// Host button j lands on mat bit kMatBits[side][j].
constexpr uint8_t kMatBits[2][12] = {
    {8, 9, 0, 1, 11, 7, 4, 2, 10, 6, 5, 3},
    {1, 0, 9, 8, 2, 4, 7, 11, 3, 5, 6, 10},
};

struct PowerPadState {
    bool sideB;
    uint32_t mat;
    int readCounter;
};
PowerPadState powerPads[2];

// Bit 3 shifts out mat bits 0-7, bit 4 bits 8-11 and then ones.
uint8_t ReadPowerPad(int port) {
    PowerPadState& pad = powerPads[port];
    int n = pad.readCounter;
    uint8_t value;
    if (n >= 8) {
        value = 0x18;
    } else {
        value = static_cast<uint8_t>(((pad.mat >> n) & 1) << 3);
        if (n >= 4 || ((pad.mat >> (n + 8)) & 1)) value |= 0x10;
        ++pad.readCounter;
    }
    return value;
}

void StrobePowerPad(int port) {
    powerPads[port].readCounter = 0;
}

void UpdatePowerPad(int port, void* data, int) {
    uint32_t host = Word(data);
    PowerPadState& pad = powerPads[port];
    pad.mat = 0;
    for (int j = 0; j < 12; ++j)
        if (host & (1u << j)) pad.mat |= 1u << kMatBits[pad.sideB][j];
}

constexpr PortDevice kPowerPad = {ReadPowerPad, nullptr, StrobePowerPad, UpdatePowerPad, nullptr, nullptr};

// ---- Arkanoid paddle: a potentiometer sampled into an 8-bit shift register --------------------

constexpr int kPaddleRest = 98;

struct PaddleState {
    int position;  // 98-242
    bool button;
    int readCounter;
};
PaddleState paddles[2];     // on the NES ports
PaddleState famicomPaddle;  // on the expansion port

void UpdatePaddle(PaddleState* paddle, void* data) {
    const MouseRecord* mouse = static_cast<const MouseRecord*>(data);
    if (!mouse) return;
    int a = WithinMouseReach(mouse->x) * 144 / 240;
    paddle->position = a <= 144 ? a + kPaddleRest : 242;
    paddle->button = (mouse->buttons & 3) != 0;
}

// The paddle's bits, inverted, most significant first; ones after the eighth.
bool NextPaddleBit(PaddleState* paddle) {
    if (paddle->readCounter >= 8) return true;
    int shift = 7 - paddle->readCounter++;
    return (((paddle->position ^ 0xFF) >> shift) & 1) != 0;
}

void ResetPaddle(PaddleState* paddle) {
    *paddle = {kPaddleRest, false, 0};
}

uint8_t ReadPortPaddle(int port) {
    PaddleState& paddle = paddles[port];
    uint8_t value = paddle.button ? 0x08 : 0x00;
    return WithBits(value, 0x10, NextPaddleBit(&paddle));
}

void StrobePortPaddle(int port) {
    paddles[port].readCounter = 0;
}

void UpdatePortPaddle(int port, void* data, int) {
    UpdatePaddle(&paddles[port], data);
}

constexpr PortDevice kArkanoidPaddle = {ReadPortPaddle, nullptr, StrobePortPaddle, UpdatePortPaddle, nullptr, nullptr};

// The Famicom paddle: the button on $4016 bit 1, the position on $4017 bit 1.
uint8_t ReadFamicomPaddle(int port, uint8_t value) {
    if (port == 0) return WithBits(value, 0x02, famicomPaddle.button);
    return WithBits(value, 0x02, NextPaddleBit(&famicomPaddle));
}

void StrobeFamicomPaddle() {
    famicomPaddle.readCounter = 0;
}

void UpdateFamicomPaddle(void* data, int) {
    UpdatePaddle(&famicomPaddle, data);
}

constexpr ExpansionDevice kFamicomPaddle = {ReadFamicomPaddle,   nullptr, StrobeFamicomPaddle,
                                            UpdateFamicomPaddle, nullptr, nullptr};

// ---- Four-player adapter: pads 3 and 4 on bit 1 -----------------------------------------------

int fourPlayerCounters[2];

uint8_t ReadFourPlayer(int port, uint8_t value) {
    int& n = fourPlayerCounters[port];
    bool bit = true;
    if (n < 8) bit = (input.pads[port + 2] >> n++) & 1;
    return static_cast<uint8_t>((value & 1) | (bit ? 0x02 : 0x00));
}

void StrobeFourPlayer() {
    fourPlayerCounters[0] = fourPlayerCounters[1] = 0;
}

constexpr ExpansionDevice kFourPlayer = {ReadFourPlayer, nullptr, StrobeFourPlayer, nullptr, nullptr, nullptr};

// ---- Family Keyboard: a 9 x 2 matrix of four-key groups, scanned by the game ------------------

// Key numbers per row: column 0 bits 1-4, then column 1 bits 1-4.
constexpr uint8_t kKeyMatrix[9][8] = {
    {8, 36, 35, 49, 50, 63, 21, 22},   //
    {7, 34, 48, 47, 62, 61, 19, 20},   //
    {6, 32, 46, 45, 60, 59, 33, 18},   //
    {5, 31, 30, 44, 58, 57, 17, 16},   //
    {4, 29, 42, 43, 56, 55, 15, 14},   //
    {3, 28, 27, 40, 41, 54, 13, 12},   //
    {2, 25, 39, 38, 53, 52, 26, 11},   //
    {1, 23, 24, 37, 51, 64, 9, 10},    //
    {66, 69, 71, 70, 72, 65, 68, 67},  //
};

struct KeyboardState {
    uint8_t keys[kKeyboardKeyCount];
    int row, column;
    uint8_t lastWrite;
};
KeyboardState keyboard;

bool KeyPressed(int number) {
    return number >= 1 && number <= kKeyboardKeyCount && keyboard.keys[number - 1];
}

// Pressed keys pull their lines low.
uint8_t ReadKeyboard(int port, uint8_t value) {
    if (port == 0) return value;
    uint8_t lines = 0;
    for (int i = 0; i < 4; ++i)
        if (KeyPressed(kKeyMatrix[keyboard.row][keyboard.column * 4 + i])) lines |= static_cast<uint8_t>(2 << i);
    return static_cast<uint8_t>((value & ~0x1E) | (~lines & 0x1E));
}

// Bit 2 enables the keyboard; a falling bit 1 moves to the next row, bit 1 picks the column.
void WriteKeyboard(uint8_t value) {
    if ((value & 0x04) && !(value & 0x02) && (keyboard.lastWrite & 0x02)) keyboard.row = (keyboard.row + 1) % 9;
    keyboard.column = (value >> 1) & 1;
    keyboard.lastWrite = value;
}

void StrobeKeyboard() {
    keyboard.row = keyboard.column = 0;
}

void UpdateKeyboard(void* data, int) {
    if (data)
        memcpy(keyboard.keys, data, sizeof keyboard.keys);
    else
        memset(keyboard.keys, 0, sizeof keyboard.keys);
}

constexpr ExpansionDevice kKeyboard = {ReadKeyboard, WriteKeyboard, StrobeKeyboard, UpdateKeyboard, nullptr, nullptr};

// ---- Hyper Shot: two players' run and jump buttons, latched on the strobe ---------------------

struct HyperShotState {
    uint8_t buttons, latch;
};
HyperShotState hyperShot;

uint8_t ReadHyperShot(int port, uint8_t value) {
    return port == 1 ? static_cast<uint8_t>(value | hyperShot.latch) : value;
}

void StrobeHyperShot() {
    hyperShot.latch = static_cast<uint8_t>(hyperShot.buttons << 1);
}

void UpdateHyperShot(void* data, int) {
    hyperShot.buttons = Word(data) & 0x0F;
}

constexpr ExpansionDevice kHyperShot = {ReadHyperShot, nullptr, StrobeHyperShot, UpdateHyperShot, nullptr, nullptr};

// ---- Mahjong controller: three groups of keys, chosen by the write, shifted out on bit 1 ------

struct MahjongState {
    uint32_t word;  // 21 keys
    uint8_t shifter;
};
MahjongState mahjong;

uint8_t ReadMahjong(int port, uint8_t value) {
    if (port == 0) return value;
    value = WithBits(value, 0x02, mahjong.shifter & 0x80);
    mahjong.shifter = static_cast<uint8_t>(mahjong.shifter << 1);
    return value;
}

void WriteMahjong(uint8_t value) {
    switch ((value >> 1) & 3) {
        case 0: mahjong.shifter = 0; break;
        case 1: mahjong.shifter = (mahjong.word >> 8) & 0x3F; break;
        case 2: mahjong.shifter = mahjong.word & 0xFF; break;
        default: mahjong.shifter = (mahjong.word >> 14) & 0x7F; break;
    }
}

void UpdateMahjong(void* data, int) {
    mahjong.word = Word(data) & 0x1FFFFF;
}

constexpr ExpansionDevice kMahjong = {ReadMahjong, WriteMahjong, nullptr, UpdateMahjong, nullptr, nullptr};

// ---- Quiz King buzzers: six buttons, three at a time on bits 2-4 ------------------------------

struct QuizState {
    uint8_t buttons;
    uint8_t shifter;
    bool flag;  // bit 2 of the last write
};
QuizState quiz;

uint8_t ReadQuiz(int port, uint8_t value) {
    if (port == 0) return value;
    value = static_cast<uint8_t>((value & ~0x1C) | ((quiz.shifter & 7) << 2));
    quiz.shifter = static_cast<uint8_t>((quiz.shifter >> 3) | (quiz.flag ? 0x28 : 0x38));
    return value;
}

void WriteQuiz(uint8_t value) {
    quiz.flag = (value & 0x04) != 0;
}

void StrobeQuiz() {
    quiz.shifter = quiz.buttons;
}

void UpdateQuiz(void* data, int) {
    quiz.buttons = Word(data) & 0x3F;
}

constexpr ExpansionDevice kQuiz = {ReadQuiz, WriteQuiz, StrobeQuiz, UpdateQuiz, nullptr, nullptr};

// ---- Family Trainer mat: 12 buttons in three rows of four, the row chosen by the write --------

struct TrainerState {
    bool sideB;
    uint32_t word;
    uint8_t out;  // bits 1-4 of $4017
};
TrainerState trainer;

uint8_t ReadTrainer(int port, uint8_t value) {
    return port == 1 ? static_cast<uint8_t>(value | (trainer.out << 1)) : value;
}

void WriteTrainer(uint8_t value) {
    uint32_t n;
    if (!(value & 1))
        n = trainer.word >> 8;
    else if ((value & 6) == 6)
        n = 0;
    else if (value & 2)
        n = trainer.word;
    else
        n = trainer.word >> 4;
    uint8_t pressedLow = static_cast<uint8_t>(~n & 0x0F);  // pressed buttons read 0
    if (!trainer.sideB) {
        trainer.out = pressedLow;
    } else {
        // Side B wires the four lines in the opposite order.
        trainer.out = 0;
        for (int i = 0; i < 4; ++i)
            if (pressedLow & (1 << i)) trainer.out |= static_cast<uint8_t>(8 >> i);
    }
}

void UpdateTrainer(void* data, int) {
    trainer.word = Word(data) & 0x0FFF;
}

constexpr ExpansionDevice kTrainer = {ReadTrainer, WriteTrainer, nullptr, UpdateTrainer, nullptr, nullptr};

// ---- Oeka Kids tablet: position and pen in an 18-bit word, clocked out by the game ------------

struct TabletState {
    int32_t x, y, buttons;
    uint32_t shifter;
    uint8_t out;
    uint8_t lastWrite;
};
TabletState tablet;

uint8_t ReadTablet(int port, uint8_t value) {
    return port == 1 ? static_cast<uint8_t>(value | tablet.out) : value;
}

uint32_t TabletWord() {
    uint32_t pen = (tablet.buttons & 1) ? 3 : (tablet.y > 47 ? 2 : 0);
    int y = tablet.y * 256 / 240 - 12;
    if (y < 0) y = 0;
    if (tablet.y > 251 || y > 255) y = 255;
    int x = tablet.x * 240 / 256;
    x = x > 247 ? 255 : x + 8;
    if (x < 0) x = 0;
    return pen | static_cast<uint32_t>(y) << 2 | static_cast<uint32_t>(x) << 10;
}

// Bit 0 low reloads the word; with bit 0 high each rising bit 1 shifts it, bit 18 showing inverted.
void WriteTablet(uint8_t value) {
    if (value & 1) {
        if (value & ~tablet.lastWrite & 2) tablet.shifter <<= 1;
        tablet.out = (value & 2) ? ((tablet.shifter & (1u << 18)) ? 0 : 8) : 4;
    } else {
        tablet.out = 0;
        tablet.shifter = TabletWord();
    }
    tablet.lastWrite = value;
}

void UpdateTablet(void* data, int) {
    const MouseRecord* mouse = static_cast<const MouseRecord*>(data);
    if (!mouse) return;
    tablet.x = WithinMouseReach(mouse->x);
    tablet.y = WithinMouseReach(mouse->y);
    tablet.buttons = mouse->buttons;
}

// The arrow shows only over the tablet's menu strip at the top.
void DrawTabletOverlay(uint8_t* frame, int cursor) {
    if (cursor && frame && tablet.y < 44) DrawArrowCursor(frame, tablet.x, tablet.y);
}

constexpr ExpansionDevice kTablet = {ReadTablet, WriteTablet, nullptr, UpdateTablet, nullptr, DrawTabletOverlay};

// ---- Barcode reader: the digits and a trailer sent as bytes on bit 2 --------------------------

constexpr int kBarcodeBytes = 20;
constexpr uint8_t kBarcodeTrailer[7] = {0x53, 0x55, 0x4E, 0x53, 0x4F, 0x46, 0x54};
constexpr int kReadsPerByte = 10;  // the first read, eight data bits, a quiet one

struct BarcodeState {
    uint8_t bytes[kBarcodeBytes];
    bool sending;
    bool started;  // the start read is done
    int position;  // reads since the start read
};
BarcodeState barcode;

uint8_t ReadBarcode(int port, uint8_t value) {
    if (port == 0 || !barcode.sending) return value;
    if (!barcode.started) {
        barcode.started = true;
        return value | 0x04;
    }
    int byte = barcode.position / kReadsPerByte, step = barcode.position % kReadsPerByte;
    if (++barcode.position >= kBarcodeBytes * kReadsPerByte) barcode.sending = false;
    if (step == 0) return value | 0x04;
    if (step <= 8) return WithBits(value, 0x04, !((barcode.bytes[byte] >> (step - 1)) & 1));
    return value;
}

void UpdateBarcode(void* data, int) {
    BarcodeBlock* block = static_cast<BarcodeBlock*>(data);
    if (!block || !block->ready) return;
    block->ready = 0;
    memset(barcode.bytes, 0, sizeof barcode.bytes);
    size_t length = strnlen(block->text, kBarcodeDigits);
    memcpy(barcode.bytes, block->text, length);
    memcpy(barcode.bytes + 13, kBarcodeTrailer, sizeof kBarcodeTrailer);
    barcode.sending = true;
    barcode.started = false;
    barcode.position = 0;
}

constexpr ExpansionDevice kBarcodeReader = {ReadBarcode, nullptr, nullptr, UpdateBarcode, nullptr, nullptr};

// ---- Serial reader: one byte, three times over, shifted out on bit 3 --------------------------

struct SerialState {
    uint32_t latch, shifter;
};
SerialState serial;

uint8_t ReadSerial(int port, uint8_t value) {
    if (port == 0) return value;
    value = static_cast<uint8_t>((value & ~0x18) | ((serial.shifter & 1) << 3));
    serial.shifter >>= 1;
    return value;
}

void WriteSerial(uint8_t) {
    serial.shifter = serial.latch;
}

void UpdateSerial(void* data, int) {
    uint32_t byte = Word(data) & 0xFF;
    serial.latch = byte | byte << 8 | byte << 16;
}

constexpr ExpansionDevice kSerialReader = {ReadSerial, WriteSerial, nullptr, UpdateSerial, nullptr, nullptr};

// ---- Names ----------------------------------------------------------------------------------

struct KindName {
    const char* name;
    int kind;
};

constexpr KindName kPortKindNames[] = {
    {"none", kPortNone},           {"gamepad", kPortGamepad},     {"zapper", kPortZapper},
    {"powerpada", kPortPowerPadA}, {"powerpadb", kPortPowerPadB}, {"arkanoid", kPortArkanoid},
};

// The two readers come last: only a game's record plugs them in on the desktop.
constexpr KindName kExpansionKindNames[] = {
    {"none", kExpansionNone},
    {"arkanoid", kExpansionArkanoid},
    {"shadow", kExpansionShadowGun},
    {"4player", kExpansionFourPlayer},
    {"fkb", kExpansionKeyboard},
    {"hypershot", kExpansionHyperShot},
    {"mahjong", kExpansionMahjong},
    {"quizking", kExpansionQuizKing},
    {"ftrainera", kExpansionFamilyTrainerA},
    {"ftrainerb", kExpansionFamilyTrainerB},
    {"oekakids", kExpansionOekaKids},
    {"barcode", kExpansionBarcode},
    {"serial", kExpansionSerialReader},
};
constexpr size_t kNamedWithoutReaders = std::size(kExpansionKindNames) - 2;

int KindFromName(const KindName* names, size_t count, std::string_view name) {
    for (size_t i = 0; i < count; ++i)
        if (name == names[i].name) return names[i].kind;
    return -1;
}

}  // namespace

const PortDevice* SelectPowerPad(int port, bool sideB) {
    powerPads[port] = {};
    powerPads[port].sideB = sideB;
    return &kPowerPad;
}

const PortDevice* SelectArkanoidPaddle(int port) {
    ResetPaddle(&paddles[port]);
    return &kArkanoidPaddle;
}

const ExpansionDevice* SelectExpansionKind(int kind) {
    switch (kind) {
        case kExpansionArkanoid: ResetPaddle(&famicomPaddle); return &kFamicomPaddle;
        case kExpansionShadowGun: return SelectShadowGun();
        case kExpansionFourPlayer: StrobeFourPlayer(); return &kFourPlayer;
        case kExpansionKeyboard: keyboard = {}; return &kKeyboard;
        case kExpansionHyperShot: hyperShot = {}; return &kHyperShot;
        case kExpansionMahjong: mahjong = {}; return &kMahjong;
        case kExpansionQuizKing: quiz = {}; return &kQuiz;
        case kExpansionFamilyTrainerA:
        case kExpansionFamilyTrainerB:
            trainer = {};
            trainer.sideB = kind == kExpansionFamilyTrainerB;
            return &kTrainer;
        case kExpansionOekaKids: tablet = {}; return &kTablet;
        case kExpansionBarcode: barcode = {}; return &kBarcodeReader;
        case kExpansionSerialReader: serial = {}; return &kSerialReader;
        default: return nullptr;
    }
}

int PortKindFromName(std::string_view name) {
    return KindFromName(kPortKindNames, std::size(kPortKindNames), name);
}

int ExpansionKindFromName(std::string_view name, bool withReaders) {
    return KindFromName(kExpansionKindNames, withReaders ? std::size(kExpansionKindNames) : kNamedWithoutReaders, name);
}

std::string_view PortKindNames() {
    return "none gamepad zapper powerpada powerpadb arkanoid";
}

std::string_view ExpansionKindNames(bool withReaders) {
    constexpr std::string_view kAll =
        "none arkanoid shadow 4player fkb hypershot mahjong quizking ftrainera ftrainerb oekakids barcode serial";
    return withReaders ? kAll : kAll.substr(0, kAll.rfind(" barcode"));
}
