// TODO(input mapping): the keyboard and joystick bindings are not built yet. Their option rows and
// configuration rows go into these two tables, in the order given in input_tables.h; until then
// both are empty and the input keys of an existing configuration file are left unread.
#include "drivers/host/input_tables.h"

const OptionEntry kInputOptions[] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

const ConfigEntry kInputConfig[] = {
    {nullptr, nullptr, 0},
};
