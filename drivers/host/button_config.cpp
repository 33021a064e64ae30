/*
 * Captures host inputs one at a time and writes them into a ButtonConfig as its alternatives.
 * ConfigureButton starts a capture, CaptureFilter records the first usable event in
 * capture.buffer, and the result is copied back and, for a joystick, tested for staying held
 * before the next alternative begins. Progress lives in the shared capture state, so an in-game
 * call can return false and go on from there next frame, while the blocking form loops until it is
 * done. The recorded flag hands the buffer from the filter to the configuring side.
 */
#include "drivers/host/button_config.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/input_ports.h"
#include "core/log.h"
#include "drivers/host/input_tables.h"
#include "features/overlay.h"

namespace ButtonCapture {
// Starts as zeros, which is not the idle state: started = 0 would pass for a capture of
// alternative 0 already under way, so ResetCapture must run before the first in-game step.
State capture;
}

using ButtonCapture::capture;

namespace {

// Plain pointers, zeroed before dynamic initialisers run, so a host set by another file's
// initialiser is not wiped afterwards.
ButtonConfigHost configHost;
// While the filter is in: written by the capturing side, read where the events are polled.
std::atomic<bool> filterOn{false};

// Only the modifiers that CaptureFilter can fold into a key code; other keys, Ctrl included, are
// captured as keys of their own.
bool IsModifierKey(uint32_t key) {
    return key == HostKey::kLeftShift || key == HostKey::kRightShift || key == HostKey::kLeftAlt ||
           key == HostKey::kRightAlt;
}

void InstallFilter(bool on) {
    // The release store publishes the fields StartCapture has just filled to a filter that loads
    // the flag with acquire.
    filterOn.store(on, std::memory_order_release);
    if (configHost.installFilter) configHost.installFilter(on);
}

void StartCapture(const ButtonConfig& binding, int alternative, bool modifiers) {
    // The whole binding is copied, so the alternatives not being captured survive when TakeBack
    // overwrites it.
    capture.buffer = binding;
    capture.target = alternative;
    capture.modifiers = modifiers;
    capture.recorded.store(false, std::memory_order_relaxed);
    InstallFilter(true);
}

void TakeBack(ButtonConfig* binding) {
    InstallFilter(false);
    *binding = capture.buffer;
}

// Leaves identity out: the same button on the same device number counts as a repeat.
bool SameAlternative(const ButtonConfig& binding, int a, int b) {
    return binding.kind[a] == binding.kind[b] && binding.device[a] == binding.device[b] &&
           binding.button[a] == binding.button[b];
}

void Record(uint8_t kind, int device, uint32_t code, uint64_t identity) {
    int p = capture.target;
    capture.buffer.kind[p] = kind;
    capture.buffer.device[p] = static_cast<uint8_t>(device);
    capture.buffer.button[p] = code;
    if (kind == kBindJoystick) capture.buffer.identity[p] = identity;
    // Stored last, with release: whoever sees the flag also sees the finished buffer, and the
    // filter writes no more until the next StartCapture.
    capture.recorded.store(true, std::memory_order_release);
}

// The label of a device's button, and the binding it edits.
struct DeviceButtons {
    ButtonConfig* table;
    int count;
};

// The table points into the live bindings, so captures edit them in place; the masks keep number
// inside the pad arrays.
DeviceButtons ButtonsOf(int kind, bool expansionPort, int number) {
    auto& b = InputTables::bindings;
    if (!expansionPort) {
        if (kind == kPortGamepad) return {b.gamePads[number & 3], kPadBindings};
        if (kind == kPortPowerPadA || kind == kPortPowerPadB) return {b.powerPads[number & 1], kPowerPadButtons};
        return {nullptr, 0};
    }
    switch (kind) {
        case kExpansionHyperShot: return {b.hyperShot, kHyperShotButtons};
        case kExpansionQuizKing: return {b.quizKing, kQuizKingButtons};
        case kExpansionFamilyTrainerA:
        case kExpansionFamilyTrainerB: return {b.familyTrainer, kFamilyTrainerButtons};
        default: return {nullptr, 0};
    }
}

std::string ButtonLabel(int kind, bool expansionPort, int number, int button) {
    static const char* const kPadNames[kPadBindings] = {"A",      "B",      "SELECT",  "START",   "UP ↑",
                                                        "DOWN ↓", "LEFT ←", "RIGHT →", "Rapid A", "Rapid B"};
    char label[64];
    if (!expansionPort && kind == kPortGamepad)
        snprintf(label, sizeof label, "GamePad #%d: %s", number + 1, kPadNames[button]);
    else if (!expansionPort)
        snprintf(label, sizeof label, "PowerPad %d: %d", (number & 1) + 1, button + 1);
    else if (kind == kExpansionHyperShot)
        snprintf(label, sizeof label, "Hyper Shot %d: %s", button < 2 ? 1 : 2, button % 2 ? "JUMP" : "RUN");
    else if (kind == kExpansionQuizKing)
        snprintf(label, sizeof label, "Quiz King Buzzer #%d", button + 1);
    else
        snprintf(label, sizeof label, "Family Trainer: %d", button + 1);
    return label;
}

}  // namespace

void SetButtonConfigHost(const ButtonConfigHost& host) {
    configHost = host;
}

void CaptureFilter(const CaptureEvent& event) {
    if (!filterOn.load(std::memory_order_acquire) || capture.recorded.load(std::memory_order_acquire)) return;
    switch (event.kind) {
        case CaptureEvent::kKeyDown: {
            // Shift or Alt alone must not end a command key's capture, since the key it modifies
            // is still to come. Without modifiers they can be bound like other keys.
            if (capture.modifiers && IsModifierKey(event.key)) return;
            uint32_t code = event.key & 0xFFFF;
            if (capture.modifiers) {
                uint32_t modifier =
                    (event.alt ? uint32_t{kModifierAlt} : 0u) | (event.shift ? uint32_t{kModifierShift} : 0u);
                code |= modifier << kModifierShiftBits;
            }
            Record(kBindKeyboard, 0, code, 0);
            return;
        }
        case CaptureEvent::kMouseButton: Record(kBindMouse, 0, static_cast<uint32_t>(event.index), 0); return;
        case CaptureEvent::kJoystickAxis: {
            if (event.device < 0 || event.device >= ButtonCapture::kRestJoysticks || event.index < 0 ||
                event.index >= ButtonCapture::kRestAxes)
                return;
            int32_t& rest = capture.rest[event.device][event.index];
            // The first reading within 999 of zero becomes the axis's rest, and until one arrives
            // the axis is ignored. A trigger that idles at -32768 is therefore not taken for a
            // press.
            if (rest == ButtonCapture::kRestUnseen) {
                if (event.value >= -999 && event.value <= 999) rest = event.value;
                return;
            }
            // With a rest of 200, a value of 8391 is still ignored and 8392 is recorded. As the
            // rest is near zero, a move this large also has the sign of its direction.
            if (abs(rest - event.value) <= 8191) return;
            Record(kBindJoystick, event.device, AxisCode(event.index, event.value < 0), event.identity);
            return;
        }
        case CaptureEvent::kJoystickHat:
            if (event.value == 0) return;  // centred
            // Hat number above, directions in the low byte: hat 1 with value 4 adds 0x104 to
            // kHatCode. The mask leaves five bits for the hat number.
            Record(kBindJoystick, event.device,
                   kHatCode | ((static_cast<uint32_t>(event.index) << 8) & 0x1FFF) | (event.value & 0xFF),
                   event.identity);
            return;
        case CaptureEvent::kJoystickButton:
            Record(kBindJoystick, event.device, static_cast<uint32_t>(event.index), event.identity);
            return;
        case CaptureEvent::kOther: return;
    }
}

void ResetCapture() {
    capture.alternative = 0;
    capture.started = -1;
    capture.counter = 0;
}

void ForgetAxisRests() {
    for (auto& joystick : capture.rest)
        for (int32_t& rest : joystick) rest = ButtonCapture::kRestUnseen;
}

// In game, false means call again next frame with the same binding. True means finished, which
// includes a closed window, so blocking callers must check capture.aborted.
bool ConfigureButton(const char* label, ButtonConfig* binding, bool modifiers, bool inGame,
                     const HostInputState* host) {
    while (capture.alternative < kAlternatives) {
        int p = capture.alternative;
        char prompt[160];
        snprintf(prompt, sizeof prompt, "%s (%d)", label, p + 1);
        if (inGame) {
            DisplayMessage("%s", prompt);
            if (capture.started != p) {
                StartCapture(*binding, p, modifiers);
                capture.started = p;
                capture.counter = 0;
            }
            // A counter above zero means the input was recorded on an earlier call and is now
            // being tested, so there is nothing to wait for.
            if (capture.counter == 0 && !capture.recorded.load(std::memory_order_acquire)) return false;
            TakeBack(binding);
        } else {
            if (configHost.setCaption) configHost.setCaption(prompt);
            PrintMessage("%s\n", prompt);
            ForgetAxisRests();
            // Taken anew in each round: closing the window drops the current capture, but
            // alternatives taken back in earlier rounds stay.
            ButtonConfig original = *binding;
            StartCapture(*binding, p, modifiers);
            capture.started = p;
            capture.counter = 0;
            while (!capture.recorded.load(std::memory_order_acquire)) {
                // A closed window gives up: the binding stays as it was.
                if (!configHost.waitForEvents || !configHost.readInput || !configHost.waitForEvents()) {
                    InstallFilter(false);
                    *binding = original;
                    ResetCapture();
                    capture.aborted = true;
                    return true;
                }
            }
            TakeBack(binding);
        }
        // Keys and mouse buttons count as stable at once; only joystick inputs go through the held
        // test.
        if (binding->kind[p] != kBindJoystick) capture.counter = ButtonCapture::kStableTests;

        bool restart = false;
        while (!restart) {
            if (capture.counter >= ButtonCapture::kStableTests) {
                if (p > 0 && SameAlternative(*binding, p, p - 1)) {
                    // The repeat itself is not counted: entering the same key first and second
                    // gives p = 1 and a count of 1.
                    binding->count = static_cast<uint32_t>(p);
                    ResetCapture();
                    return true;
                }
                capture.alternative = p + 1;
                break;
            }
            // A binding holding just this alternative, so that another one being held cannot pass
            // the test for it.
            ButtonConfig single{};
            single.kind[0] = binding->kind[p];
            single.device[0] = binding->device[p];
            single.button[0] = binding->button[p];
            single.count = 1;
            HostInputState state = inGame ? *host : configHost.readInput();
            bool held = modifiers ? CommandHeld(single, state) : ButtonPressed(single, state);
            if (!held) {
                PrintMessage("%s\n", "Jitter failure!");
                // Any value other than p makes the next in-game call start this capture again,
                // which also clears the counter.
                capture.started = p - 1;
                if (inGame) return false;
                restart = true;  // capture this alternative again
                continue;
            }
            ++capture.counter;
            if (inGame) return false;
        }
    }
    binding->count = kAlternatives;
    ResetCapture();
    return true;
}

bool ConfigureDevice(int kind, bool expansionPort, int number, bool inGame, const HostInputState* host) {
    DeviceButtons buttons = ButtonsOf(kind, expansionPort, number);
    if (!inGame) {
        capture.deviceButton = 0;
        ResetCapture();
        capture.aborted = false;
        if (!buttons.table) return true;
        if (configHost.openWindow && !configHost.openWindow()) return true;
    }
    // The index is kept in capture, so an in-game call resumes at the button where the last one
    // returned false. It advances only when ConfigureButton reports that it is done.
    for (; buttons.table && capture.deviceButton < buttons.count && !capture.aborted; ++capture.deviceButton) {
        std::string label = ButtonLabel(kind, expansionPort, number, capture.deviceButton);
        if (!ConfigureButton(label.c_str(), &buttons.table[capture.deviceButton], false, inGame, host)) return false;
    }
    capture.deviceButton = 0;
    if (!inGame && configHost.closeWindow) configHost.closeWindow();
    return true;
}

void ConfigureDeviceByName(const char* name) {
    std::string lower;
    for (const char* c = name; *c; ++c) lower.push_back(static_cast<char>(tolower(static_cast<unsigned char>(*c))));
    auto startsWith = [&](const char* prefix) { return lower.rfind(prefix, 0) == 0; };
    if (startsWith("gamepad")) {
        // Relies on ASCII digits: '1' is 49, and 48 & 3 gives pad 0; '4' gives 51 & 3 = 3. The
        // mask keeps other characters in range too.
        int pad = ((lower.size() > 7 ? lower[7] : 0) - 1) & 3;
        ConfigureDevice(kPortGamepad, false, pad, false, nullptr);
    } else if (startsWith("powerpad")) {
        // 'a' is 97, odd, and picks the first pad; 'b' is 98, even, and picks the second.
        bool first = lower.size() > 8 && (lower[8] & 1);
        ConfigureDevice(kPortPowerPadA, false, first ? 0 : 1, false, nullptr);
    } else if (startsWith("hypershot")) {
        ConfigureDevice(kExpansionHyperShot, true, 0, false, nullptr);
    } else if (startsWith("ftrainer")) {
        ConfigureDevice(kExpansionFamilyTrainerA, true, 0, false, nullptr);
    } else if (startsWith("quizking")) {
        ConfigureDevice(kExpansionQuizKing, true, 0, false, nullptr);
    }
}

void ConfigureCommandKeysByNames(const char* list) {
    capture.aborted = false;
    if (configHost.openWindow && !configHost.openWindow()) return;
    std::string text = list;
    size_t start = 0;
    // A comma followed by a space yields an empty piece, which is skipped like an unknown name.
    // The last piece sets start to size + 1, which ends the loop.
    while (start <= text.size() && !capture.aborted) {
        size_t end = text.find_first_of(", ", start);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(start, end - start);
        int index = piece.empty() ? -1 : CommandKeyFromName(piece.c_str());
        if (index >= 0) {
            ResetCapture();
            ConfigureButton(piece.c_str(), &InputTables::bindings.commandKeys[index], true, false, nullptr);
        }
        start = end + 1;
    }
    if (configHost.closeWindow) configHost.closeWindow();
}
