// The input mapping's stored bindings and device kinds, the command keys, and their rows in the
// option and configuration tables. The rows stand nested at their place in the main tables, so the
// file order of the configuration keys is that of the main table.
#pragma once

#include <cstdint>

#include "core/input_devices.h"
#include "drivers/host/config_file.h"
#include "drivers/host/input_bindings.h"
#include "drivers/host/options.h"

// "-inputcfg", "-fcexp", "-input1", "-input2", "-ckconfig".
extern const OptionEntry kInputOptions[];
// "CKeys", "UsrInputType", "powerpadsc", "QuizKingButtons", "FTrainerButtons", "HyperShotButtons",
// "MahjongButtons", "GamePadConfig", "fkbmap".
extern const ConfigEntry kInputConfig[];

// The front end's command keys, by their index in "CKeys".
enum CommandKey : int {
    kCommandKeySaveState = 0,
    kCommandKeyLoadState = 1,
    kCommandKeySaveMovie = 2,
    kCommandKeyLoadMovie = 3,
    kCommandKeyCheats = 4,
    kCommandKeyStateSlot0 = 5,   // to 14: state slots 0-9, or barcode digits
    kCommandKeyMovieSlot0 = 15,  // to 24: movie slots 0-9
    kCommandKeyTakeSnapshot = 25,
    kCommandKeyHideSprites = 26,
    kCommandKeyHideBackground = 27,
    kCommandKeyToggleFullscreen = 28,
    kCommandKeyFastForward = 29,
    kCommandKeyInsertCoin = 30,
    kCommandKeyToggleDipView = 31,
    kCommandKeySelectDisk = 32,
    kCommandKeyInsertEjectDisk = 33,
    kCommandKeyActivateBarcode = 34,
    kCommandKeyToggleFamilyKeyboard = 35,
    kCommandKeyConfigurePort1 = 36,
    kCommandKeyConfigurePort2 = 37,
    kCommandKeyConfigureExpansion = 38,
    kCommandKeyConfigureCommand = 39,
    kCommandKeyReset = 40,
    kCommandKeyPower = 41,
    kCommandKeyExit = 42,
    kCommandKeyPause = 43,
    kCommandKeyFrameAdvance = 44,
};
constexpr int kCommandKeyCount = 45;   // named ones
constexpr int kCommandKeySlots = 256;  // stored ones

// "save_state", "load_state", ... "exit", "pause", "frame_advance" for indices 0-44, else null.
const char* CommandKeyName(int index);
// The index of a command name, or -1.
int CommandKeyFromName(const char* name);

enum PadBinding : int {
    kPadBindA,
    kPadBindB,
    kPadBindSelect,
    kPadBindStart,
    kPadBindUp,
    kPadBindDown,
    kPadBindLeft,
    kPadBindRight,
    kPadBindRapidA,
    kPadBindRapidB,
    kPadBindings
};

constexpr int kPads = 4;
constexpr int kPowerPads = 2;
constexpr int kPowerPadButtons = 12;
constexpr int kQuizKingButtons = 6;
constexpr int kFamilyTrainerButtons = 12;
constexpr int kHyperShotButtons = 4;  // player 1 run, jump, player 2 run, jump
constexpr int kMahjongButtons = 21;
constexpr int kFamilyKeyboardKeys = kKeyboardKeyCount;
constexpr int kSerialReaderButtons = 8;

// Slots of "UsrInputType".
enum InputSlot : int { kInputSlotPort1 = 0, kInputSlotPort2 = 1, kInputSlotExpansion = 2, kInputSlots = 3 };

namespace InputTables {

struct Bindings {
    ButtonConfig commandKeys[kCommandKeySlots];
    int32_t configuredKinds[kInputSlots];  // port 1, port 2 (PortDeviceKind), expansion (ExpansionDeviceKind)
    ButtonConfig gamePads[kPads][kPadBindings];
    ButtonConfig powerPads[kPowerPads][kPowerPadButtons];
    ButtonConfig quizKing[kQuizKingButtons];
    ButtonConfig familyTrainer[kFamilyTrainerButtons];
    ButtonConfig hyperShot[kHyperShotButtons];
    ButtonConfig mahjong[kMahjongButtons];
    ButtonConfig familyKeyboard[kFamilyKeyboardKeys];  // in the key order of the keyboard device
    ButtonConfig serialReader[kSerialReaderButtons];   // not stored
};
extern Bindings bindings;

}  // namespace InputTables

// Every binding and configured kind back to its default.
void ResetInputBindings();
// Named command keys left unbound take their default: a configuration file written before a key
// existed holds an empty binding in its slot.
void BindUnboundCommandKeys();

// Kind numbers of the "-input1"/"-input2" and "-fcexp" names, or -1 for a name not in the list.
