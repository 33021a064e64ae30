#include "tools/press_script.h"

#include <cctype>
#include <utility>

#include "core/input_ports.h"

namespace {

struct ButtonName {
    const char* name;
    uint8_t bit;
};

constexpr ButtonName kButtonNames[] = {
    {"a", 0x01},  {"b", 0x02},    {"select", 0x04}, {"start", 0x08},
    {"up", 0x10}, {"down", 0x20}, {"left", 0x40},   {"right", 0x80},
};

bool SameLetters(std::string_view text, const char* lowerCase) {
    std::string_view name = lowerCase;
    if (text.size() != name.size()) return false;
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
        if (value > kMaxPressFrame) {
            *problem = "frame " + Quoted(text) + " is too large (at most " + std::to_string(kMaxPressFrame) + ")";
            return false;
        }
    }
    *frame = value;
    return true;
}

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

bool ParseItem(std::string_view item, PressRange* range, std::string* problem) {
    size_t colon = item.find(':');
    if (colon == std::string_view::npos) {
        *problem = "':' and the buttons are missing";
        return false;
    }
    std::string_view frames = item.substr(0, colon);
    size_t dash = frames.find('-');
    long first = 0, last = 0;
    if (dash == std::string_view::npos) {
        if (!ParseFrame(frames, &first, problem)) return false;
        last = first;
    } else {
        if (!ParseFrame(frames.substr(0, dash), &first, problem)) return false;
        if (!ParseFrame(frames.substr(dash + 1), &last, problem)) return false;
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

// Calls parse on each comma-separated item; the first problem becomes "<kind> item N <problem>".
template <typename Parse>
bool ParseItems(std::string_view text, const char* kind, Parse parse, std::string* error) {
    size_t start = 0;
    for (int number = 1;; ++number) {
        size_t comma = text.find(',', start);
        std::string_view item =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        std::string problem;
        if (item.empty())
            problem = "is empty";
        else if (!parse(item, &problem))
            problem = Quoted(item) + ": " + problem;
        if (!problem.empty()) {
            *error = std::string(kind) + " item " + std::to_string(number) + " " + problem;
            return false;
        }
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

}  // namespace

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

uint8_t PadButtonsAt(const PressScript& script, long frame) {
    uint8_t buttons = 0;
    for (const PressRange& range : script.ranges)
        if (frame >= range.first && frame <= range.last) buttons |= range.buttons;
    return buttons;
}
