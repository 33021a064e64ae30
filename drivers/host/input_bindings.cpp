/*
 * Decides whether a binding is held by testing its alternatives in order against the host's key
 * array and joystick reader, stopping at the first hit. Command keys and emulated buttons share
 * that loop and differ in whether a keyboard code carries modifiers. Joystick alternatives are
 * tested by device number, which ResolveJoysticks has to derive from the stored identities first.
 */
#include "drivers/host/input_bindings.h"

#include "core/file_io.h"
#include "media/md5.h"

namespace {

// Deflections that count as pushed. The two directions are not symmetric: the negative side
// is pushed from half way, the positive side just past it.
constexpr int kAxisNegativePushed = -16383;  // at or below
constexpr int kAxisPositivePushed = 16362;   // above

// A damaged configuration file can hold any count.
uint32_t UsedAlternatives(const ButtonConfig& binding) {
    // The clamp keeps the loops inside the four-entry arrays: a stored count of 900 is used as 4.
    return binding.count < kAlternatives ? binding.count : kAlternatives;
}

bool AlternativeHeld(const ButtonConfig& binding, uint32_t alternative, const HostInputState& host, bool withModifiers,
                     uint32_t modifiers) {
    uint32_t code = binding.button[alternative];
    switch (binding.kind[alternative]) {
        case kBindKeyboard:
            if (!withModifiers) return KeyDown(host, code);
            // Modifiers must match exactly. Shift+F5 is 0x0200011E, so with Alt also down the
            // current code is 3 instead of 2 and the command is not held; plain F5 likewise stops
            // counting while Shift is down.
            return KeyDown(host, code & 0xFFFF) && (code >> kModifierShiftBits) == modifiers;
        case kBindJoystick: return JoystickAlternativeHeld(binding.device[alternative], code, host.joysticks);
        default: return false;  // mouse buttons are bound by the capture but never polled
    }
}

bool AnyHeld(const ButtonConfig& binding, const HostInputState& host, bool withModifiers) {
    uint32_t modifiers = withModifiers ? CurrentModifierCode(host) : 0;
    uint32_t used = UsedAlternatives(binding);
    for (uint32_t alternative = 0; alternative < used; ++alternative)
        if (AlternativeHeld(binding, alternative, host, withModifiers, modifiers)) return true;
    return false;
}

}  // namespace

bool KeyDown(const HostInputState& host, uint32_t key) {
    return host.keys && key < static_cast<uint32_t>(host.keyCount > 0 ? host.keyCount : 0) && host.keys[key] != 0;
}

uint32_t CurrentModifierCode(const HostInputState& host) {
    uint32_t code = kModifierNone;
    if (KeyDown(host, HostKey::kLeftAlt) || KeyDown(host, HostKey::kRightAlt)) code |= kModifierAlt;
    if (KeyDown(host, HostKey::kLeftShift) || KeyDown(host, HostKey::kRightShift)) code |= kModifierShift;
    return code;
}

bool JoystickAlternativeHeld(uint8_t device, uint32_t code, const JoystickReader* joysticks) {
    // kNoJoystick is 255, so the range test also turns away alternatives whose joystick was not
    // found.
    if (!joysticks || device >= kMostJoysticks || !joysticks->isOpen(device)) return false;
    // The axis bit has to be tested before the hat bit, because an axis number may itself contain
    // 0x2000. For example 0xC001 is axis 1, negative side.
    if (code & kAxisCode) {
        int value = joysticks->axis(device, static_cast<int>(code & kAxisNumberMask));
        return (code & kAxisNegative) ? value <= kAxisNegativePushed : value > kAxisPositivePushed;
    }
    // Masking with 31 drops the hat flag from the number: 0x2108 gives hat 1, direction left. One
    // shared direction bit is enough, so a diagonal holds both of its directions.
    if (code & kHatCode) return (joysticks->hat(device, static_cast<int>((code >> 8) & 31)) & code & 0xFF) != 0;
    return joysticks->button(device, static_cast<int>(code));
}

bool CommandHeld(const ButtonConfig& binding, const HostInputState& host) {
    return AnyHeld(binding, host, true);
}

bool ButtonPressed(const ButtonConfig& binding, const HostInputState& host) {
    return AnyHeld(binding, host, false);
}

uint64_t JoystickIdentity(int axes, int balls, int hats, int buttons) {
    uint8_t counts[16];
    StoreLE32(counts + 0, static_cast<uint32_t>(axes));
    StoreLE32(counts + 4, static_cast<uint32_t>(balls));
    StoreLE32(counts + 8, static_cast<uint32_t>(hats));
    StoreLE32(counts + 12, static_cast<uint32_t>(buttons));
    uint8_t digest[16];
    Md5Digest(counts, sizeof counts, digest);
    // Each byte is shifted into its place in a 32-bit word and sign-extended: stored identities
    // depend on exactly this folding.
    uint64_t identity = 0;
    for (int i = 0; i < 16; ++i) {
        uint32_t word = static_cast<uint32_t>(digest[i]) << (8 * (i % 4));
        // Only bytes 3, 7, 11 and 15 can reach the sign bit; 0x80 there becomes 0xFFFFFFFF80000000
        // and flips the whole upper half.
        identity ^= static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(word)));
    }
    return identity;
}

void ResolveJoysticks(ButtonConfig* bindings, size_t count, const uint64_t* openIdentities, int openCount) {
    for (size_t i = 0; i < count; ++i) {
        ButtonConfig& binding = bindings[i];
        uint32_t used = UsedAlternatives(binding);
        for (uint32_t alternative = 0; alternative < used; ++alternative) {
            if (binding.kind[alternative] != kBindJoystick) continue;
            // Cleared first, so a number left from an earlier set of joysticks does not survive
            // when nothing matches.
            binding.device[alternative] = kNoJoystick;
            for (int device = 0; device < openCount && device < kMostJoysticks; ++device) {
                if (openIdentities[device] == binding.identity[alternative]) {
                    binding.device[alternative] = static_cast<uint8_t>(device);
                    break;
                }
            }
        }
    }
}
