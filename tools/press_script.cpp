/*
 * Turns the runner's text options into press ranges, disk, mouse and device events, and device
 * kind numbers. Each script parser passes ParseItems a lambda that reads one item and appends it
 * to a local list, and the caller's script changes only once the whole text has parsed. The
 * helpers return false and leave a phrase in *problem, which ParseItems completes with the item's
 * text and number to form *error. Lists keep the order of the text: nothing here sorts by frame or
 * rejects overlaps. PadButtonsAt is the reading side for presses and works from a finished script.
 */
#include "tools/press_script.h"

#include <cctype>
#include <utility>

#include "core/input_devices.h"

namespace {

struct ButtonName {
    const char* name;
    // A mask with one bit set, not a bit index: start is 0x08, not 3.
    uint8_t bit;
};

// Names must be lower case, since SameLetters folds only the user's text. The list of known
// buttons in ParseButtons's message is written by hand and has to change along with this table.
constexpr ButtonName kButtonNames[] = {
    {"a", 0x01},  {"b", 0x02},    {"select", 0x04}, {"start", 0x08},
    {"up", 0x10}, {"down", 0x20}, {"left", 0x40},   {"right", 0x80},
};

// Ignores case in text only, so "START" matches "start", but a capital in lowerCase could never
// match. The size check comes first so that name[i] stays in range.
bool SameLetters(std::string_view text, const char* lowerCase) {
    std::string_view name = lowerCase;
    if (text.size() != name.size()) return false;
    // The cast matters because tolower is undefined for negative values other than EOF, which a
    // non-ASCII byte in a signed char would give.
    for (size_t i = 0; i < text.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != name[i]) return false;
    return true;
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Digits only: no sign, no spaces, nothing after.
bool ParseFrame(std::string_view text, long* frame, std::string* problem) {
    if (text.empty()) {
        *problem = "a frame number is missing";
        return false;
    }
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            *problem = Quoted(text) + " is not a frame number";
            return false;
        }
        value = value * 10 + (c - '0');
        // Checked after every digit, not once at the end: value is at most 100000000 before the
        // next multiplication, so it peaks at 1000000009 and fits even a 32-bit long. Leading
        // zeros are accepted, so "007" is 7.
        if (value > kMaxPressFrame) {
            *problem = "frame " + Quoted(text) + " is too large (at most " + std::to_string(kMaxPressFrame) + ")";
            return false;
        }
    }
    *frame = value;
    return true;
}

// Splits at each '+' and ORs the masks together: "a+right" gives 0x01 | 0x80 = 0x81. Naming a
// button twice changes nothing. *buttons is written only when every name is known.
bool ParseButtons(std::string_view text, uint8_t* buttons, std::string* problem) {
    if (text.empty()) {
        *problem = "no buttons after ':'";
        return false;
    }
    uint8_t result = 0;
    size_t start = 0;
    while (true) {
        size_t plus = text.find('+', start);
        std::string_view name =
            text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        // Catches "+a", "a++b" and "a+". In the last case start equals the text's size, where
        // substr is still valid and returns an empty view.
        if (name.empty()) {
            *problem = "a button name is missing around '+'";
            return false;
        }
        const ButtonName* found = nullptr;
        for (const ButtonName& button : kButtonNames)
            if (SameLetters(name, button.name)) found = &button;
        if (!found) {
            *problem = "unknown button " + Quoted(name) + " (known: a b select start up down left right)";
            return false;
        }
        result |= found->bit;
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    *buttons = result;
    return true;
}

// "60-65:start" becomes {60, 65, 0x08}, and "120:a" becomes {120, 120, 0x01}. The first ':' ends
// the frames, so a second one lands in the button text and is refused as part of an unknown name.
bool ParseItem(std::string_view item, PressRange* range, std::string* problem) {
    size_t colon = item.find(':');
    if (colon == std::string_view::npos) {
        *problem = "':' and the buttons are missing";
        return false;
    }
    std::string_view frames = item.substr(0, colon);
    // Splits at the first '-', so "1-2-3" fails when ParseFrame meets "2-3", and "-5" fails
    // because the frame before the dash is empty.
    size_t dash = frames.find('-');
    long first = 0, last = 0;
    if (dash == std::string_view::npos) {
        if (!ParseFrame(frames, &first, problem)) return false;
        last = first;
    } else {
        if (!ParseFrame(frames.substr(0, dash), &first, problem)) return false;
        if (!ParseFrame(frames.substr(dash + 1), &last, problem)) return false;
        // Equal ends are allowed and cover one frame, because both ends are inclusive.
        if (last < first) {
            *problem = "the range ends at " + std::to_string(last) + ", before it starts at " + std::to_string(first);
            return false;
        }
    }
    uint8_t buttons = 0;
    if (!ParseButtons(item.substr(colon + 1), &buttons, problem)) return false;
    *range = {first, last, buttons};
    return true;
}

// Calls parse on each item between separators; the first problem becomes "<kind> item N <problem>".
template <typename Parse>
bool ParseItems(std::string_view text, const char* kind, Parse parse, std::string* error, char separator = ',') {
    size_t start = 0;
    for (int number = 1;; ++number) {
        size_t comma = text.find(separator, start);
        std::string_view item =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        std::string problem;
        // Empty text still counts as one empty item, so it fails as item 1. A trailing separator
        // fails the same way, as does a doubled one.
        if (item.empty())
            problem = "is empty";
        else if (!parse(item, &problem))
            problem = Quoted(item) + ": " + problem;
        // Failure is judged by problem and not by parse's result, so a parse that returns true
        // must leave problem empty or its item is rejected anyway.
        if (!problem.empty()) {
            *error = std::string(kind) + " item " + std::to_string(number) + " " + problem;
            return false;
        }
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

}  // namespace

// Overlapping and repeated ranges are stored as written; PadButtonsAt merges them when a frame is
// looked up.
bool ParsePressScript(std::string_view text, PressScript* script, std::string* error) {
    PressScript parsed;
    auto parse = [&](std::string_view item, std::string* problem) {
        PressRange range{};
        if (!ParseItem(item, &range, problem)) return false;
        parsed.ranges.push_back(range);
        return true;
    };
    if (!ParseItems(text, "press", parse, error)) return false;
    *script = std::move(parsed);
    return true;
}

bool ParseDiskScript(std::string_view text, DiskScript* script, std::string* error) {
    constexpr struct {
        const char* name;
        int command;
    } kCommands[] = {{"insert", kCommandInsertEjectDisk}, {"eject", kCommandEjectDisk}, {"select", kCommandSelectDisk}};
    DiskScript parsed;
    auto parse = [&](std::string_view item, std::string* problem) {
        size_t colon = item.find(':');
        if (colon == std::string_view::npos) {
            *problem = "':' and the disk command are missing";
            return false;
        }
        DiskEvent event{};
        if (!ParseFrame(item.substr(0, colon), &event.frame, problem)) return false;
        std::string_view name = item.substr(colon + 1);
        for (const auto& command : kCommands)
            if (SameLetters(name, command.name)) event.command = command.command;
        // Zero, left by the event{} initialiser, stands for "no name matched", so this test relies
        // on every command constant in kCommands being nonzero.
        if (!event.command) {
            *problem = "unknown disk command " + Quoted(name) + " (known: insert eject select)";
            return false;
        }
        parsed.events.push_back(event);
        return true;
    };
    if (!ParseItems(text, "disk", parse, error)) return false;
    *script = std::move(parsed);
    return true;
}

// Scans all ranges, so their order doesn't matter and overlaps combine: with "0-10:a,5:b", frame 5
// gives 0x03 and frame 6 gives 0x01. A frame outside every range gives 0, no buttons.
uint8_t PadButtonsAt(const PressScript& script, long frame) {
    uint8_t buttons = 0;
    for (const PressRange& range : script.ranges)
        if (frame >= range.first && frame <= range.last) buttons |= range.buttons;
    return buttons;
}

namespace {

// An optional '-', then digits, no more than 1000000 away from 0 (pointers may lie off the picture).
bool ParseCoordinate(std::string_view text, int32_t* value, std::string* problem) {
    // The sign is stripped here because ParseFrame takes digits only. A lone "-" leaves nothing to
    // parse and "--5" leaves "-5"; both are refused.
    bool negative = !text.empty() && text[0] == '-';
    long magnitude = 0;
    // ParseFrame allows values up to kMaxPressFrame, so the tighter limit is needed here; it also
    // keeps the cast to int32_t exact. Whatever ParseFrame wrote to *problem is replaced below.
    if (!ParseFrame(negative ? text.substr(1) : text, &magnitude, problem) || magnitude > 1000000) {
        *problem = Quoted(text) + " is not a coordinate";
        return false;
    }
    *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

// Splits "VALUE@FRAME".
bool SplitAtFrame(std::string_view item, std::string_view* value, long* frame, std::string* problem) {
    // The last '@' is the divider; an earlier one stays in the value for the caller's parser to
    // judge.
    size_t at = item.rfind('@');
    if (at == std::string_view::npos) {
        *problem = "'@' and the frame are missing";
        return false;
    }
    *value = item.substr(0, at);
    return ParseFrame(item.substr(at + 1), frame, problem);
}

// Decimal, or hexadecimal after "0x".
bool ParseWord(std::string_view text, uint32_t* word, std::string* problem) {
    // Needs at least one character after the prefix. A bare "0x" is therefore read as decimal and
    // refused at the 'x'.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string_view digits = hex ? text.substr(2) : text;
    // Bounds the length before any arithmetic: ten decimal digits reach at most 9999999999, far
    // inside uint64_t. Leading zeros count towards the limit, so "0x000000801" with nine digits is
    // refused.
    if (digits.empty() || digits.size() > (hex ? 8u : 10u)) {
        *problem = Quoted(text) + " is not a 32-bit number";
        return false;
    }
    uint64_t value = 0;
    for (char c : digits) {
        // A letter counts as a digit only in hexadecimal, where 'c' or 'C' gives 2 + 10 = 12. In
        // decimal it gives -1 and is refused below.
        int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : hex && std::isxdigit(static_cast<unsigned char>(c))
                        ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                        : -1;
        if (digit < 0) {
            *problem = Quoted(text) + " is not a 32-bit number";
            return false;
        }
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    }
    // Only decimal text can get this far with too large a value, such as 4294967296; eight
    // hexadecimal digits always fit.
    if (value > 0xFFFFFFFFu) {
        *problem = Quoted(text) + " is more than 32 bits";
        return false;
    }
    *word = static_cast<uint32_t>(value);
    return true;
}

// "1+37" appends 1 and 37, keeping order and repeats. Keys are appended as they are read, so a
// failure can leave some in *keys; the caller must then discard the event. Empty text is refused,
// as is an empty part between pluses.
bool ParseKeys(std::string_view text, std::vector<int>* keys, std::string* problem) {
    size_t start = 0;
    while (true) {
        size_t plus = text.find('+', start);
        std::string_view number =
            text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        long key = 0;
        if (!ParseFrame(number, &key, problem) || key < 1 || key > kKeyboardKeyCount) {
            *problem = "key " + Quoted(number) + " is not a key number 1-72";
            return false;
        }
        keys->push_back(static_cast<int>(key));
        if (plus == std::string_view::npos) return true;
        start = plus + 1;
    }
}

// Peels the item from the outside in: the frame after '@', the target before '=', then the data by
// its prefix. "1=0x801@10" gives frame 10, kDataPort1 and the word 2049. Fields of the other kinds
// are not written, so the caller must pass a zeroed event.
bool ParseDeviceData(std::string_view item, DeviceDataEvent* event, std::string* problem) {
    std::string_view value;
    if (!SplitAtFrame(item, &value, &event->frame, problem)) return false;
    size_t equals = value.find('=');
    if (equals == std::string_view::npos) {
        *problem = "'=' is missing: TARGET=VALUE@FRAME with TARGET 1, 2 or fc";
        return false;
    }
    std::string_view target = value.substr(0, equals), data = value.substr(equals + 1);
    if (target == "1")
        event->target = kDataPort1;
    else if (target == "2")
        event->target = kDataPort2;
    else if (SameLetters(target, "fc"))
        event->target = kDataExpansion;
    else {
        *problem = "unknown target " + Quoted(target) + " (known: 1 2 fc)";
        return false;
    }
    constexpr std::string_view kKeysPrefix = "keys:", kBarcodePrefix = "barcode:";
    // Prefixes must match exactly, unlike the target, where "FC" is accepted too. Data with
    // neither prefix is parsed as a word, so "Keys:1" fails as a number.
    if (data.starts_with(kKeysPrefix)) {
        event->kind = DeviceDataEvent::kKeys;
        return ParseKeys(data.substr(kKeysPrefix.size()), &event->keys, problem);
    }
    if (data.starts_with(kBarcodePrefix)) {
        event->kind = DeviceDataEvent::kBarcode;
        event->barcode = std::string(data.substr(kBarcodePrefix.size()));
        bool digits = !event->barcode.empty() && event->barcode.size() <= kBarcodeDigits;
        // Folds every character into one flag, so a single non-digit clears it for good. Only
        // length and digits are tested; the barcode's check digit is not verified.
        for (char c : event->barcode) digits = digits && c >= '0' && c <= '9';
        if (!digits) *problem = "the barcode must be 1 to 13 digits, not " + Quoted(event->barcode);
        return digits;
    }
    event->kind = DeviceDataEvent::kWord;
    return ParseWord(data, &event->word, problem);
}

}  // namespace

// A negative result from the lookup means the name is unknown; *kind then keeps its old value.
bool ParsePortKindName(std::string_view name, int* kind, std::string* error) {
    int found = PortKindFromName(name);
    if (found < 0) *error = "unknown port device " + Quoted(name) + " (known: " + std::string(PortKindNames()) + ")";
    if (found >= 0) *kind = found;
    return found >= 0;
}

bool ParseExpansionKindName(std::string_view name, int* kind, std::string* error) {
    // The same true goes to ExpansionKindNames below. Keep the two in step, or the message may
    // list other names than the lookup takes.
    int found = ExpansionKindFromName(name, true);
    if (found < 0)
        *error = "unknown expansion device " + Quoted(name) + " (known: " + std::string(ExpansionKindNames(true)) + ")";
    if (found >= 0) *kind = found;
    return found >= 0;
}

// Items are separated by ';' because ',' already separates the fields within one. "120,100,1@30"
// gives x 120, y 100 and the left button from frame 30.
bool ParseMouseScript(std::string_view text, DeviceScript* script, std::string* error) {
    std::vector<MouseEvent> parsed;
    auto parse = [&](std::string_view item, std::string* problem) {
        std::string_view value;
        MouseEvent event{};
        if (!SplitAtFrame(item, &value, &event.frame, problem)) return false;
        std::vector<std::string_view> fields;
        for (size_t start = 0;;) {
            size_t comma = value.find(',', start);
            fields.push_back(
                value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        // Empty fields were kept by the split, so "120,,1" passes this count and is refused by
        // ParseCoordinate for its empty y.
        if (fields.size() < 2 || fields.size() > 3) {
            *problem = "X,Y or X,Y,BUTTONS is needed before '@'";
            return false;
        }
        if (!ParseCoordinate(fields[0], &event.x, problem) || !ParseCoordinate(fields[1], &event.y, problem))
            return false;
        // Without a third field, buttons stays 0 from event{}, meaning none held.
        if (fields.size() == 3) {
            long buttons = 0;
            if (!ParseFrame(fields[2], &buttons, problem) || buttons > 3) {
                *problem = "buttons " + Quoted(fields[2]) + " are not 0-3 (1 left, 2 right)";
                return false;
            }
            event.buttons = static_cast<int32_t>(buttons);
        }
        parsed.push_back(event);
        return true;
    };
    if (!ParseItems(text, "mouse", parse, error, ';')) return false;
    // Appends where ParsePressScript replaces, so several calls can build up one script. Events
    // stay in the order given, even when a later call names earlier frames.
    script->mouse.insert(script->mouse.end(), parsed.begin(), parsed.end());
    return true;
}

bool ParseDeviceDataScript(std::string_view text, DeviceScript* script, std::string* error) {
    std::vector<DeviceDataEvent> parsed;
    auto parse = [&](std::string_view item, std::string* problem) {
        // A fresh zeroed event for each item keeps keys or a barcode from one item out of the
        // next.
        DeviceDataEvent event{};
        if (!ParseDeviceData(item, &event, problem)) return false;
        parsed.push_back(event);
        return true;
    };
    if (!ParseItems(text, "device data", parse, error, ';')) return false;
    script->data.insert(script->data.end(), parsed.begin(), parsed.end());
    return true;
}
