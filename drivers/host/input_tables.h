// The input mapping's rows in the option and configuration tables. They stand nested at their
// place in the main tables, so the file order of the configuration keys does not change when the
// input mapping fills them.
#pragma once

#include "drivers/host/config_file.h"
#include "drivers/host/options.h"

// "-inputcfg", "-fcexp", "-input1", "-input2", "-ckconfig".
extern const OptionEntry kInputOptions[];
// "CKeys", "UsrInputType", "powerpadsc", "QuizKingButtons", "FTrainerButtons", "HyperShotButtons",
// "MahjongButtons", "GamePadConfig", "fkbmap".
extern const ConfigEntry kInputConfig[];
