/*
 * Turns the host's key, joystick and mouse state into emulator commands and into the data that the
 * emulated input devices read. PollInputFrom drives it: a running key configuration advances
 * first, then the command keys run unless something holds them back, and then the device data is
 * refreshed. The shared state is `mapping`; SetupInputDevices hands addresses inside it to the
 * ports, so a poll just rewrites the fields in place. The device kinds must be chosen before
 * SetupInputDevices, through UseConfiguredInputKinds or ChooseInputKindsForGame.
 */
#include "drivers/host/input.h"

#include <cmath>
#include <cstring>

#include "boards/bandai.h"
#include "core/input_ports.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/palette.h"
#include "core/ppu.h"
#include "drivers/host/button_config.h"
#include "drivers/host/cheat_console.h"
#include "drivers/host/pacing.h"
#include "drivers/host/pause.h"
#include "drivers/host/settings.h"
#include "features/movie.h"
#include "features/overlay.h"
#include "features/state_file.h"
#include "features/vs_unisystem.h"
#include "sound/sound_pipeline.h"

using InputTables::bindings;

namespace InputMapping {
// Has static storage because the ports keep being fed through addresses inside it; resetting it
// assigns new contents without moving it.
State mapping;
}

using InputMapping::mapping;

namespace {

constexpr int kPictureWidth = 256;
constexpr int kPictureHeight = 240;
constexpr int kTogglePpuLayer = 2;
constexpr int kLeavePpuLayer = -1;

// Kinds from a damaged configuration file or an unknown game record plug in nothing.
int ValidPortKind(int kind) {
    return kind >= kPortNone && kind <= kPortArkanoid ? kind : kPortNone;
}
int ValidExpansionKind(int kind) {
    return kind >= kExpansionNone && kind <= kExpansionSerialReader ? kind : kExpansionNone;
}

// Gives the kind in force, which a game's record may have set differently from the configured kind
// in `bindings`.
int PortKind(int port) {
    return mapping.activeKinds[port];
}
int ExpansionKind() {
    return mapping.activeKinds[kInputSlotExpansion];
}

// Entry i of the table becomes bit i: entries 0 and 3 pressed give 1 | 8 = 9. The table may have
// at most 32 entries.
template <int N>
uint32_t ButtonWord(const ButtonConfig (&table)[N], const HostInputState& host) {
    uint32_t word = 0;
    for (int button = 0; button < N; ++button)
        if (ButtonPressed(table[button], host)) word |= 1u << button;
    return word;
}

// Modes 1-3 run one step of a device's configuration a frame, mode 4 one step of a command key's.
// Returns whether a device configuration step ran.
bool RunConfigurationMode(const HostInputState& host) {
    int mode = mapping.configurationMode;
    if (mode >= InputMapping::kConfigurePort1 && mode <= InputMapping::kConfigureExpansion) {
        // The key that configures port 1 also cancels, whichever of the three devices is being
        // configured.
        if (CommandPressed(kCommandKeyConfigurePort1, host)) {
            mapping.configurationMode = InputMapping::kConfigureNone;
            return false;
        }
        bool expansion = mode == InputMapping::kConfigureExpansion;
        int kind = expansion ? ExpansionKind() : PortKind(mode - InputMapping::kConfigurePort1);
        // Port 2 is number 1; port 1 and the expansion device both pass 0.
        int number = mode == InputMapping::kConfigurePort2 ? 1 : 0;
        if (ConfigureDevice(kind, expansion, number, true, &host))
            mapping.configurationMode = InputMapping::kConfigureNone;
        return true;
    }
    if (mode == InputMapping::kConfigureCommandKey) {
        // Negative while the user has yet to pick a command. Once it is set, later polls skip the
        // picking and go on to capture the new button.
        int& chosen = ButtonCapture::capture.chosenCommand;
        if (chosen < 0) {
            DisplayMessage("%s", Translate("Please press the command key to be mapped."));
            // The first pressed command in index order wins. The key that started this mode was
            // already marked as held by CommandPressed, so it is not picked by accident while it
            // is still down.
            for (int index = 0; index < kCommandKeyCount && chosen < 0; ++index) {
                if (!CommandPressed(index, host)) continue;
                chosen = index;
                ResetCapture();
            }
            return false;
        }
        if (ConfigureButton(CommandKeyName(chosen), &bindings.commandKeys[chosen], true, true, &host)) {
            mapping.configurationMode = InputMapping::kConfigureNone;
            // The new key is still down: it must not fire its command now.
            mapping.commandWasHeld[chosen] = 1;
            chosen = -1;
        }
    }
    // False keeps PollInputFrom from testing the Family Keyboard toggle while this mode goes on,
    // so that key can be picked or mapped without switching the keyboard.
    return false;
}

// The layer keys say which way they went, since a hidden layer can look like a game's own effect.
struct LayerKey {
    int command;
    int sprites, background;  // TogglePpuLayers' arguments
    uint8_t hiddenBit;        // of the PPU's hidden layers
    const char* hidden;
    const char* shown;
};
constexpr LayerKey kLayerKeys[] = {
    {kCommandKeyHideSprites, kTogglePpuLayer, kLeavePpuLayer, 1, "Sprites hidden", "Sprites shown"},
    {kCommandKeyHideBackground, kLeavePpuLayer, kTogglePpuLayer, 2, "Background hidden", "Background shown"},
};

void RunLayerKeys(const HostInputState& host) {
    for (const LayerKey& key : kLayerKeys) {
        if (!CommandPressed(key.command, host)) continue;
        TogglePpuLayers(key.sprites, key.background);
        // Read after the toggle, so the message names the new state: with bit 1 now set in
        // hideLayers, the sprite key says "Sprites hidden".
        DisplayMessage("%s", Translate((Ppu::ppu.hideLayers & key.hiddenBit) ? key.hidden : key.shown));
    }
}

// A replaying movie holds the console's commands back, so nothing is said then.
void ConsoleCommand(void (*command)(), const char* message) {
    // Asked before the command runs, so the message depends on the state in which the key was
    // pressed.
    bool acts = !MoviePlaying();
    command();
    if (acts) DisplayMessage("%s", message);
}

void ToggleFamilyKeyboard() {
    mapping.familyKeyboardOn = !mapping.familyKeyboardOn;
    DisplayMessage("%s", mapping.familyKeyboardOn ? Translate("Family Keyboard enabled.")
                                                  : Translate("Family Keyboard disabled."));
    if (mapping.actions.grabInput) mapping.actions.grabInput(mapping.familyKeyboardOn);
}

// Uses CommandHeld, not CommandPressed, because the speed lasts as long as the key is down. The
// early return limits the speed calls to changes: with ffspeed 3, pressing sets 3 and releasing
// sets 1.
void FollowFastForward(const HostInputState& host) {
    bool held = CommandHeld(bindings.commandKeys[kCommandKeyFastForward], host);
    if (held == mapping.fastForwardHeld) return;
    mapping.fastForwardHeld = held;
    int multiple = held ? settings.ffspeed : 1;
    SetSoundSpeed(multiple);
    SetSpeed(multiple);
}

void HandOverBarcode() {
    if (ExpansionKind() == kExpansionBarcode) {
        // Copies the full size of the device's buffer, so barcodeText must be at least that large.
        // The ready flag follows once the text is in place.
        memcpy(mapping.barcode.text, mapping.barcodeText, sizeof mapping.barcode.text);
        mapping.barcode.ready = 1;
    } else {
        // The Datach board's own reader; it takes 7, 8, 12 or 13 digits.
        Mapper157Barcode(mapping.barcodeText);
    }
}

void RunBarcodeSwitch(const HostInputState& host) {
    // Without a barcode reader, entry mode is switched off, which gives the digit keys back to the
    // state slots.
    if (ExpansionKind() != kExpansionBarcode && mapping.inputHint != 1) {
        mapping.barcodeEntry = false;
        return;
    }
    if (!CommandPressed(kCommandKeyActivateBarcode, host)) return;
    // The same key opens and closes the entry: the first press clears the old digits, the second
    // hands over what was typed.
    mapping.barcodeEntry = !mapping.barcodeEntry;
    if (mapping.barcodeEntry) {
        mapping.barcodeText[0] = 0;
        DisplayMessage("%s", Translate("Enter Barcode"));
    } else {
        HandOverBarcode();
        DisplayMessage("%s", Translate("Barcode Entered"));
    }
}

void RunDigitKeys(const HostInputState& host) {
    for (int digit = 0; digit < 10; ++digit) {
        // The ten slot commands must have consecutive indexes, since the digit is added to the
        // first.
        if (!CommandPressed(kCommandKeyStateSlot0 + digit, host)) continue;
        if (mapping.barcodeEntry) {
            size_t length = strlen(mapping.barcodeText);
            // Further digits are dropped once the code is full; the buffer needs one byte more
            // than kBarcodeDigits for the NUL.
            if (length < kBarcodeDigits) {
                mapping.barcodeText[length] = static_cast<char>('0' + digit);
                mapping.barcodeText[length + 1] = 0;
            }
            DisplayMessage(Translate("Barcode: %s"), mapping.barcodeText);
        } else {
            SelectStateSlot(digit);
        }
    }
    if (mapping.barcodeEntry) return;
    for (int digit = 0; digit < 10; ++digit) {
        if (CommandPressed(kCommandKeyMovieSlot0 + digit, host)) SelectMovieSlot(digit);
    }
}

// Clears what an earlier configuration left behind: the device starts at its first button, no
// command is picked, and the button capture starts afresh.
void StartConfigurationMode(int mode) {
    mapping.configurationMode = mode;
    ButtonCapture::capture.deviceButton = 0;
    ButtonCapture::capture.chosenCommand = -1;
    ResetCapture();
}

// The command keys in their order. Returns false when the game was closed.
bool RunCommands(const HostInputState& host) {
    // Each start resets the device's button counter.
    if (CommandPressed(kCommandKeyConfigurePort1, host)) {
        // One mode at most starts in a poll, the earlier key winning. Its first step comes with
        // the next poll, since RunConfigurationMode has already run in this one; the commands
        // below still run now.
        StartConfigurationMode(InputMapping::kConfigurePort1);
    } else if (CommandPressed(kCommandKeyConfigurePort2, host)) {
        StartConfigurationMode(InputMapping::kConfigurePort2);
    } else if (CommandPressed(kCommandKeyConfigureExpansion, host)) {
        StartConfigurationMode(InputMapping::kConfigureExpansion);
    } else if (CommandPressed(kCommandKeyConfigureCommand, host)) {
        StartConfigurationMode(InputMapping::kConfigureCommandKey);
    }

    RunLayerKeys(host);
    // The key is tested before the action, so its held state stays up to date even when the host
    // supplied no fullscreen action.
    if (CommandPressed(kCommandKeyToggleFullscreen, host) && mapping.actions.toggleFullscreen)
        mapping.actions.toggleFullscreen();

    FollowFastForward(host);

    if (mapping.gameKind == kGameDiskSystem) {
        if (CommandPressed(kCommandKeySelectDisk, host)) CommandSelectDisk();
        if (CommandPressed(kCommandKeyInsertEjectDisk, host)) CommandInsertEjectDisk();
    }

    if (CommandPressed(kCommandKeyTakeSnapshot, host)) TakeSnapshot();

    // For an NSF the cheat, state and movie keys are not even polled.
    if (mapping.gameKind != kGameNsf) {
        // The menu runs here, on the emulation thread: the game waits while the user types.
        if (CommandPressed(kCommandKeyCheats, host)) RunCheatConsole();
        if (CommandPressed(kCommandKeySaveState, host)) {
            SelectStateSlot(-1);
            SaveState(nullptr, nullptr);
        }
        if (CommandPressed(kCommandKeySaveMovie, host)) StartMovieRecording(nullptr);
        if (CommandPressed(kCommandKeyLoadState, host)) {
            // A state replaces the machine a movie is replaying: the movie ends first.
            SelectStateSlot(-1);
            StopMoviePlayback();
            LoadState(nullptr, nullptr);
        }
        if (CommandPressed(kCommandKeyLoadMovie, host)) StartMoviePlayback(nullptr);
    }

    if (CommandPressed(kCommandKeyReset, host)) ConsoleCommand(CommandReset, Translate("Reset"));
    if (CommandPressed(kCommandKeyPower, host)) ConsoleCommand(CommandPower, Translate("Power"));
    if (CommandPressed(kCommandKeyPause, host)) TogglePause();
    if (CommandPressed(kCommandKeyFrameAdvance, host)) RequestFrameAdvance();
    if (CommandPressed(kCommandKeyExit, host)) {
        if (mapping.actions.closeGame) mapping.actions.closeGame();
        // Makes PollInputFrom return at once, without reading devices for a game that has been
        // closed.
        return false;
    }

    if (mapping.gameKind == kGameVsUnisystem) {
        if (CommandPressed(kCommandKeyInsertCoin, host)) CommandInsertCoin();
        if (CommandPressed(kCommandKeyToggleDipView, host)) {
            mapping.dipView = !mapping.dipView;
            ToggleDipView();
        }
        if (mapping.dipView) {
            // Keys 1 to 8 are the cabinet's DIP switches 1 to 8.
            for (int dip = 0; dip < 8; ++dip)
                if (CommandPressed(kCommandKeyStateSlot0 + 1 + dip, host)) CommandToggleDip(dip);
            // Leaves before RunDigitKeys, so no digit key, 0 and 9 included, selects a slot while
            // the DIP view is on.
            return true;
        }
    } else {
        // KeyDown is used without CommandPressed's held check, so holding the key goes on
        // adjusting in each poll.
        if (KeyDown(host, HostKey::kMinus) || KeyDown(host, HostKey::kKeypadMinus)) AdjustNtscDown();
        if (KeyDown(host, HostKey::kEquals) || KeyDown(host, HostKey::kKeypadPlus)) AdjustNtscUp();
        RunBarcodeSwitch(host);
    }

    RunDigitKeys(host);
    return true;
}

void ReadPads(const HostInputState& host) {
    // Flips on each call, so a held rapid-fire button is pressed in one poll and released in the
    // next.
    mapping.rapidFirePhase ^= 1;
    uint32_t word = 0;
    for (int pad = 0; pad < kPads; ++pad) {
        const ButtonConfig* buttons = bindings.gamePads[pad];
        uint32_t bits = 0;
        // The binding's index doubles as its bit number, so the order of the bindings must agree
        // with the kPad masks used below.
        for (int button = kPadBindA; button <= kPadBindRight; ++button)
            if (ButtonPressed(buttons[button], host)) bits |= 1u << button;
        if (mapping.rapidFirePhase) {
            if (ButtonPressed(buttons[kPadBindRapidA], host)) bits |= kPadA;
            if (ButtonPressed(buttons[kPadBindRapidB], host)) bits |= kPadB;
        }
        // A real pad's rocker cannot press opposite directions; games misbehave when both read 1.
        if ((bits & (kPadLeft | kPadRight)) == (kPadLeft | kPadRight))
            bits &= ~static_cast<uint32_t>(kPadLeft | kPadRight);
        // Both bits are cleared, so up and down together read as neither.
        if ((bits & (kPadUp | kPadDown)) == (kPadUp | kPadDown)) bits &= ~static_cast<uint32_t>(kPadUp | kPadDown);
        // Each pad takes one byte: pad 0 has bits 0 to 7, and bit 0 of pad 2 lands at bit 16.
        word |= bits << (8 * pad);
    }
    mapping.padWord = word;
}

// The button-type devices share expansionWord, which works because one expansion kind is active at
// a time.
void ReadExpansion(const HostInputState& host) {
    switch (ExpansionKind()) {
        case kExpansionKeyboard:
            // With the keyboard switched off the keys are written as 0, so a key held at that
            // moment does not stay down in the game.
            for (int key = 0; key < kFamilyKeyboardKeys; ++key)
                mapping.familyKeyboardKeys[key] =
                    mapping.familyKeyboardOn && ButtonPressed(bindings.familyKeyboard[key], host) ? 1 : 0;
            break;
        case kExpansionHyperShot: mapping.expansionWord = ButtonWord(bindings.hyperShot, host); break;
        case kExpansionMahjong: mapping.expansionWord = ButtonWord(bindings.mahjong, host); break;
        case kExpansionQuizKing: mapping.expansionWord = ButtonWord(bindings.quizKing, host); break;
        case kExpansionFamilyTrainerA:
        case kExpansionFamilyTrainerB: mapping.expansionWord = ButtonWord(bindings.familyTrainer, host); break;
        case kExpansionSerialReader: mapping.expansionWord = ButtonWord(bindings.serialReader, host); break;
        // Pointing devices are fed from the mouse in ReadDevices, and the barcode reader by
        // HandOverBarcode.
        default: break;
    }
}

bool PointingDevicePlugged() {
    for (int port = 0; port < 2; ++port)
        if (PortKind(port) == kPortZapper || PortKind(port) == kPortArkanoid) return true;
    int expansion = ExpansionKind();
    return expansion == kExpansionArkanoid || expansion == kExpansionShadowGun || expansion == kExpansionOekaKids;
}

void ReadDevices(const HostInput& host) {
    for (int port = 0; port < 2; ++port)
        if (PortKind(port) == kPortPowerPadA || PortKind(port) == kPortPowerPadB)
            mapping.powerPadWords[port] = ButtonWord(bindings.powerPads[port], host.state);
    // One call fills the word for every pad. Calling it once per port would flip the rapid-fire
    // phase twice in a poll and so leave it unchanged.
    if (PortKind(0) == kPortGamepad || PortKind(1) == kPortGamepad) ReadPads(host.state);
    ReadExpansion(host.state);
    // When the host supplies no mouse reader, the last mouse record stays as it was.
    if (PointingDevicePlugged() && host.readMouse)
        mapping.mouse =
            MouseToPicture(host.readMouse(), (eoptions & kOptionClipSides) != 0, GetRenderedLines().firstLine);
}

int32_t ClampCoordinate(double value, int limit) {
    // Written as a negation so that NaN also gives 0. Both bounds are tested before the cast,
    // because converting a double that does not fit an int32_t is undefined: with limit 256, 300
    // gives 255.
    if (!(value >= 0)) return 0;
    if (value >= limit - 1) return limit - 1;
    return static_cast<int32_t>(value);
}

}  // namespace

void ResetInputMapping() {
    // The host's actions do not belong to a game, so they are saved across the reset; kinds, held
    // keys, modes and device data are cleared.
    InputActions actions = mapping.actions;
    mapping = {};
    mapping.actions = actions;
}

void SetInputActions(const InputActions& actions) {
    mapping.actions = actions;
}

void UseConfiguredInputKinds() {
    for (int port = 0; port < 2; ++port) mapping.activeKinds[port] = ValidPortKind(bindings.configuredKinds[port]);
    mapping.activeKinds[kInputSlotExpansion] = ValidExpansionKind(bindings.configuredKinds[kInputSlotExpansion]);
}

// Starts from the configured kinds, then lets the game's record replace those for which it names a
// device; a negative number leaves the configured kind. Without a record the game counts as a
// cartridge with no input hint.
void ChooseInputKindsForGame(const GameInfo* game) {
    UseConfiguredInputKinds();
    mapping.gameKind = game ? game->kind : kGameCartridge;
    mapping.inputHint = game ? game->inputHint : 0;
    if (!game) return;
    if (game->port0Device >= 0) mapping.activeKinds[kInputSlotPort1] = ValidPortKind(game->port0Device);
    if (game->port1Device >= 0) mapping.activeKinds[kInputSlotPort2] = ValidPortKind(game->port1Device);
    if (game->expansionDevice >= 0)
        mapping.activeKinds[kInputSlotExpansion] = ValidExpansionKind(game->expansionDevice);
}

// Reports the moment a key goes down: held over three polls it gives true, false, false. Each call
// stores the held state, so a second test of the same index in one poll gives false, and an index
// that is not polled keeps its old state. An index out of range gives false.
bool CommandPressed(int index, const HostInputState& host) {
    if (index < 0 || index >= kCommandKeySlots) return false;
    bool held = CommandHeld(bindings.commandKeys[index], host);
    bool pressed = held && !mapping.commandWasHeld[index];
    mapping.commandWasHeld[index] = held;
    return pressed;
}

void PollInputFrom(const HostInput& host) {
    const HostInputState& keys = host.state;
    bool deviceConfigurationRan = RunConfigurationMode(keys);
    // Taken after the configuration step, so a mode that has just ended no longer blocks the
    // commands in this poll.
    bool modeActive = mapping.configurationMode != InputMapping::kConfigureNone;
    // The toggle is tested here and not in RunCommands, because RunCommands is skipped while the
    // keyboard is on and the user could then never switch it off.
    if (ExpansionKind() == kExpansionKeyboard && (!modeActive || deviceConfigurationRan) &&
        CommandPressed(kCommandKeyToggleFamilyKeyboard, keys))
        ToggleFamilyKeyboard();
    bool keyboardIsEmulated = ExpansionKind() == kExpansionKeyboard && mapping.familyKeyboardOn;
    // While the Family Keyboard is on, the host's keys type into the game, so they must not fire
    // commands as well. The devices are still read then, and during a configuration too.
    if (!modeActive && !keyboardIsEmulated && !RunCommands(keys)) return;  // the game is closed
    ReadDevices(host);
}

// Call it after the device kinds are chosen. It connects each port to its field in `mapping` and
// then matches the joystick bindings to the joysticks now open.
void SetupInputDevices(const uint64_t* openJoystickIdentities, int openJoystickCount) {
    for (int port = 0; port < 2; ++port) {
        int kind = PortKind(port);
        // Stays null for a port with nothing plugged in.
        void* data = nullptr;
        int pointer = 0;
        switch (kind) {
            // Both ports get the same word, since ReadPads packs the pads together; Power Pads
            // have one word per port instead.
            case kPortGamepad: data = &mapping.padWord; break;
            case kPortZapper:
                data = &mapping.mouse;
                pointer = 1;
                break;
            case kPortPowerPadA:
            case kPortPowerPadB: data = &mapping.powerPadWords[port]; break;
            case kPortArkanoid: data = &mapping.mouse; break;
            default: break;
        }
        SetPortDevice(port, kind, data, pointer);
    }

    int kind = ExpansionKind();
    void* data = nullptr;
    int pointer = 0;
    switch (kind) {
        case kExpansionArkanoid: data = &mapping.mouse; break;
        case kExpansionShadowGun:
        case kExpansionOekaKids:
            data = &mapping.mouse;
            pointer = 1;
            break;
        case kExpansionKeyboard: data = mapping.familyKeyboardKeys; break;
        case kExpansionHyperShot:
        case kExpansionMahjong:
        case kExpansionQuizKing:
        case kExpansionFamilyTrainerA:
        case kExpansionFamilyTrainerB:
        case kExpansionSerialReader: data = &mapping.expansionWord; break;
        case kExpansionBarcode: data = &mapping.barcode; break;
        default: break;
    }
    SetExpansionDevice(kind, data, pointer);
    SetFourPlayerOff((eoptions & kOptionNoFourPlayer) ? 1 : 0);

    // Comes before the resolving, so the command bindings it fills in are resolved with the rest.
    BindUnboundCommandKeys();
    auto resolve = [&](ButtonConfig* table, size_t count) {
        ResolveJoysticks(table, count, openJoystickIdentities, openJoystickCount);
    };
    resolve(bindings.commandKeys, kCommandKeySlots);
    // A two-dimensional table is contiguous, so it can be passed as one flat run of kPads *
    // kPadBindings entries.
    resolve(&bindings.gamePads[0][0], kPads * kPadBindings);
    resolve(&bindings.powerPads[0][0], kPowerPads * kPowerPadButtons);
    resolve(bindings.familyKeyboard, kFamilyKeyboardKeys);
    resolve(bindings.quizKing, kQuizKingButtons);
    resolve(bindings.familyTrainer, kFamilyTrainerButtons);
    resolve(bindings.mahjong, kMahjongButtons);
    resolve(bindings.serialReader, kSerialReaderButtons);
    resolve(bindings.hyperShot, kHyperShotButtons);
}

MouseRecord MouseToPicture(const HostMouse& mouse, bool clipSides, int firstLine) {
    MouseRecord record{};
    // A scale of zero or less is replaced by 1, which avoids a division by zero.
    double xScale = mouse.xScale > 0 ? mouse.xScale : 1;
    double yScale = mouse.yScale > 0 ? mouse.yScale : 1;
    double x = std::trunc(mouse.x / xScale) + (clipSides ? 8 : 0);
    double y = std::trunc(mouse.y / yScale) + firstLine;
    // The pointer can lie past the picture (the window's bottom edge, a centred full-screen picture,
    // a stretched one); the devices draw their cursors there, so keep it inside.
    record.x = ClampCoordinate(x, kPictureWidth);
    record.y = ClampCoordinate(y, kPictureHeight);
    // Bit 0 is the left button and bit 1 the right, so both together give 3.
    record.buttons = (mouse.left ? 1 : 0) | (mouse.right ? 2 : 0);
    return record;
}
