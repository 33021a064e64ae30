// One binding of a host input (keyboard key, joystick button, axis or hat direction, mouse button)
// to an emulated button or a command key, and the tests of bindings against the host's state.
// Nothing here touches SDL: the caller hands in the key states and a joystick reader.
#pragma once

#include <cstddef>
#include <cstdint>

// SDL 1.2 key symbols (SDL_keysym.h) that the default bindings and the polls name. Printable keys
// are their unshifted ASCII code, so 'q' or '[' is the key itself. The SDL side checks every value.
namespace HostKey {
constexpr uint16_t kBackspace = 8;
constexpr uint16_t kTab = 9;
constexpr uint16_t kReturn = 13;
constexpr uint16_t kPause = 19;
constexpr uint16_t kEscape = 27;
constexpr uint16_t kSpace = 32;
constexpr uint16_t kMinus = 45;
constexpr uint16_t kEquals = 61;
constexpr uint16_t kBackslash = 92;
constexpr uint16_t kBackquote = 96;
constexpr uint16_t kDelete = 127;
constexpr uint16_t kKeypad2 = 258;
constexpr uint16_t kKeypad3 = 259;
constexpr uint16_t kKeypadMinus = 269;
constexpr uint16_t kKeypadPlus = 270;
constexpr uint16_t kUp = 273;
constexpr uint16_t kDown = 274;
constexpr uint16_t kRight = 275;
constexpr uint16_t kLeft = 276;
constexpr uint16_t kInsert = 277;
constexpr uint16_t kEnd = 279;
constexpr uint16_t kPageDown = 281;
constexpr uint16_t kF1 = 282;  // F1 to F15 follow in order
constexpr uint16_t kF12 = 293;
constexpr uint16_t kScrollLock = 302;
constexpr uint16_t kRightShift = 303;
constexpr uint16_t kLeftShift = 304;
constexpr uint16_t kRightControl = 305;
constexpr uint16_t kLeftControl = 306;
constexpr uint16_t kRightAlt = 307;
constexpr uint16_t kLeftAlt = 308;
constexpr uint16_t F(int n) {
    return static_cast<uint16_t>(kF1 + n - 1);
}
}  // namespace HostKey

// SDL_GetKeyState gives one entry per key symbol below SDLK_LAST (323); the copy has one spare.
constexpr int kKeyStateEntries = 324;

enum BindingKind : uint8_t { kBindKeyboard = 0, kBindJoystick = 1, kBindMouse = 2 };

constexpr int kAlternatives = 4;
constexpr int kMostJoysticks = 32;
constexpr uint8_t kNoJoystick = 255;  // captured on a joystick that is not plugged in now

// Modifier code of a command key, in bits 24 and up of its keyboard code.
enum ModifierCode : uint32_t { kModifierNone = 0, kModifierAlt = 1, kModifierShift = 2, kModifierShiftAlt = 3 };
constexpr int kModifierShiftBits = 24;

// Joystick codes: an axis direction, a hat direction, or else a button number.
constexpr uint32_t kAxisCode = 0x8000;
constexpr uint32_t kAxisNegative = 0x4000;
constexpr uint32_t kAxisNumberMask = 0x3FFF;
constexpr uint32_t kHatCode = 0x2000;
enum HatDirection : uint8_t { kHatUp = 1, kHatRight = 2, kHatDown = 4, kHatLeft = 8 };

// Stored byte for byte in the configuration file, so its layout is fixed: 64 bytes.
struct ButtonConfig {
    uint8_t kind[kAlternatives];    // BindingKind per alternative
    uint8_t device[kAlternatives];  // open joystick number, kNoJoystick, 0 for keys
    uint32_t button[kAlternatives];
    uint32_t count;  // alternatives in use, 0..4 (a damaged file may hold more)
    uint32_t unused;
    uint64_t identity[kAlternatives];  // JoystickIdentity of the joystick a joystick alternative came from
};
static_assert(sizeof(ButtonConfig) == 64);
static_assert(offsetof(ButtonConfig, button) == 8 && offsetof(ButtonConfig, count) == 24 &&
              offsetof(ButtonConfig, identity) == 32);

constexpr uint32_t KeyCode(uint16_t key, uint32_t modifiers = kModifierNone) {
    return key | (modifiers << kModifierShiftBits);
}
constexpr uint32_t AxisCode(int axis, bool negative) {
    return (negative ? kAxisCode | kAxisNegative : kAxisCode) | (static_cast<uint32_t>(axis) & kAxisNumberMask);
}
constexpr uint32_t HatCode(int hat, uint8_t directions) {
    return kHatCode | ((static_cast<uint32_t>(hat) & 31) << 8) | directions;
}

// A binding of one or two keyboard codes (an unbound one has count 0).
constexpr ButtonConfig KeyBinding(uint32_t code) {
    ButtonConfig binding{};
    binding.button[0] = code;
    binding.count = 1;
    return binding;
}
constexpr ButtonConfig KeyBinding(uint32_t first, uint32_t second) {
    ButtonConfig binding = KeyBinding(first);
    binding.button[1] = second;
    binding.count = 2;
    return binding;
}

// The joysticks as the host sees them now. Reads of an axis, hat or button a joystick lacks give 0.
struct JoystickReader {
    bool (*isOpen)(int device);
    int (*axis)(int device, int axis);    // -32768..32767
    uint8_t (*hat)(int device, int hat);  // HatDirection bits
    bool (*button)(int device, int button);
};

struct HostInputState {
    const uint8_t* keys;              // non-zero while the key of that symbol is down
    int keyCount;                     // entries of keys; a symbol at or past it is never down
    const JoystickReader* joysticks;  // null when there are none
};

bool KeyDown(const HostInputState& host, uint32_t key);
// 1 while either Alt key is down, plus 2 while either Shift key is down.
uint32_t CurrentModifierCode(const HostInputState& host);
bool JoystickAlternativeHeld(uint8_t device, uint32_t code, const JoystickReader* joysticks);

// Any alternative held: keys must also have exactly the modifiers of their code.
bool CommandHeld(const ButtonConfig& binding, const HostInputState& host);
// The same without the modifiers: a keyboard code is the key index itself.
bool ButtonPressed(const ButtonConfig& binding, const HostInputState& host);

// The counts of a joystick's axes, balls, hats and buttons, hashed: joysticks of one make share it.
uint64_t JoystickIdentity(int axes, int balls, int hats, int buttons);
// Points every joystick alternative at the lowest-numbered open joystick with its identity, or at
// kNoJoystick.
void ResolveJoysticks(ButtonConfig* bindings, size_t count, const uint64_t* openIdentities, int openCount);
