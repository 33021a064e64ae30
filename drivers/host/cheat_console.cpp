/*
 * Runs a text menu over two streams. RunCheatConsole stores the streams, then RunMenu loops over a
 * table of titles and plain functions; an item may call RunMenu again, so a submenu is just a
 * nested call. Items ask their questions through Say and the Read helpers, whose numeric and
 * yes/no forms return a fallback on blank or ended input, and then call the cheat functions.
 * Listings pass a PagedChooser through the callback's data pointer, and its Finish yields the
 * cheat index or address for the next step. Reading blocks the calling thread until a line
 * arrives.
 */
#include "drivers/host/cheat_console.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <string>

#include "features/cheats.h"

namespace {

// RunCheatConsole sets both before the first menu runs; Say and ReadLine use them unchecked.
FILE* input;
FILE* output;

// The search dialogue's choices, kept between uses.
struct SearchMemory {
    // Counted from 1, as the user types it, which leaves 0 free to mean "not chosen yet" in
    // DoSearchItem.
    int filter = 1;
    uint8_t first = 0;
    uint8_t second = 0;
};
SearchMemory searchMemory;

// The attribute has the compiler check the arguments against the format: the format is parameter
// 1, the values start at parameter 2.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vfprintf(output, format, arguments);
    va_end(arguments);
    // Prompts end without a newline, so a buffered stream could hold them back while ReadLine
    // waits for the answer.
    fflush(output);
}

// One line of at most `limit` characters, cut at the newline; the rest of a longer line is
// dropped. False at the end of the input.
bool ReadLine(size_t limit, std::string* line) {
    line->clear();
    int c;
    // Tells a blank line from the end of the input: "\n" gives true with an empty string, and so
    // does a last line that lacks its newline but has text, with that text in `line`.
    bool any = false;
    while ((c = fgetc(input)) != EOF) {
        any = true;
        if (c == '\n') break;
        // Characters past the limit are still consumed, or they would be taken as the answer to
        // the next prompt.
        if (line->size() < limit) line->push_back(static_cast<char>(c));
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return any;
}

std::string ReadText() {
    std::string line;
    // The result is ignored: at the end of the input the text is simply empty, as for a blank
    // line.
    ReadLine(255, &line);
    return line;
}

int ReadAddress(int fallback) {
    std::string line;
    if (!ReadLine(255, &line)) return fallback;
    const char* text = line.c_str();
    if (*text == '$') ++text;
    unsigned value;
    // The width stops the scan after four characters, so "$12345" gives 0x1234. A line with no
    // hexadecimal number gives the fallback.
    return sscanf(text, "%04x", &value) == 1 ? static_cast<int>(value & 0xFFFF) : fallback;
}

int ReadByte(int fallback) {
    std::string line;
    if (!ReadLine(255, &line)) return fallback;
    unsigned value;
    // Keeps the low eight bits: 300 becomes 44.
    return sscanf(line.c_str(), "%u", &value) == 1 ? static_cast<int>(value & 0xFF) : fallback;
}

// Unlike ReadByte this keeps sign and range, so -1, which the listing treats as "no compare
// value", can be typed.
int ReadNumber(int fallback) {
    std::string line;
    if (!ReadLine(255, &line)) return fallback;
    int value;
    return sscanf(line.c_str(), "%d", &value) == 1 ? value : fallback;
}

bool ReadYesNo(bool fallback) {
    Say("(Y/N)[%s]: ", fallback ? "Y" : "N");
    std::string line;
    if (!ReadLine(255, &line) || line.empty()) return fallback;
    if (line[0] == 'y' || line[0] == 'Y') return true;
    if (line[0] == 'n' || line[0] == 'N') return false;
    return fallback;
}

// Listings in pages of 16 numbered lines; the user may pick one line's value.
class PagedChooser {
  public:
    // False once the listing should stop (a choice was made, or the user stopped it).
    bool Add(const std::string& text, int value) {
        // The question waits until a seventeenth line arrives. A listing of exactly 16 lines
        // therefore goes straight to Finish without a page break.
        if (count_ == kPageLines && !AskAtPageEnd()) return false;
        values_[count_] = value;
        ++count_;
        Say("%2d) %s\n", count_, text.c_str());
        return true;
    }

    // The chosen value, or -1.
    int Finish() {
        // Nothing is asked when a page break already settled the matter or nothing was listed;
        // after a stop chosen_ is still -1.
        if (chosen_ != -1 || stopped_ || count_ == 0) return chosen_;
        for (;;) {
            Say(" <'Enter' to make no selection or enter a number.> ");
            std::string line;
            int number;
            if (!ReadLine(31, &line) || sscanf(line.c_str(), "%d", &number) != 1) return -1;
            if (number <= 0) continue;
            // Numbers refer to the last page. After 20 entries count_ is 4, so 3 returns
            // values_[2], the nineteenth entry, and 5 returns -1.
            return number <= count_ ? values_[number - 1] : -1;
        }
    }

  private:
    static constexpr int kPageLines = 16;

    bool AskAtPageEnd() {
        for (;;) {
            Say(" <'Enter' to continue, (S)top, or enter a number.> ");
            std::string line;
            // The end of the input counts as a stop; otherwise an unattended listing would run on
            // page after page.
            if (!ReadLine(31, &line) || (!line.empty() && toupper(static_cast<unsigned char>(line[0])) == 'S')) {
                stopped_ = true;
                return false;
            }
            int number;
            if (sscanf(line.c_str(), "%d", &number) == 1) {
                if (number <= 0) continue;
                // The page is full whenever this is asked, so each number from 1 to 16 has a
                // value. A larger number or other text turns the page, as Enter does.
                if (number <= kPageLines) {
                    chosen_ = values_[number - 1];
                    return false;
                }
            }
            count_ = 0;  // a new page
            return true;
        }
    }

    int count_ = 0;
    int values_[kPageLines] = {};
    int chosen_ = -1;
    bool stopped_ = false;
};

struct MenuItem {
    const char* title;
    void (*action)();
};

// The outer loop prints the menu and the inner one asks for commands. Breaking out of the inner
// loop, after an action or on D, prints the menu again, while a blank or invalid line only repeats
// the prompt.
void RunMenu(const MenuItem* items, int count) {
    for (;;) {
        Say("\n");
        for (int i = 0; i < count; ++i) Say("%d) %s\n", i + 1, items[i].title);
        Say("D) Display Menu\nX) Return to Previous\n");
        for (;;) {
            Say("Command> ");
            std::string line;
            if (!ReadLine(31, &line)) return;  // no more input: leave every menu
            if (line.empty()) continue;
            if (line == "d" || line == "D") break;
            if (line == "x" || line == "X") return;
            int number;
            if (sscanf(line.c_str(), "%d", &number) == 1 && number >= 1 && number <= count) {
                items[number - 1].action();
                break;
            }
            Say("Invalid command.\n");
        }
    }
}

// The address passed in is the default offered, kept on a blank answer: 0 from the menu, or a
// search result from ShowResultsItem.
void AddCheatAt(int address) {
    Say("Name: ");
    std::string name = ReadText();
    Say("Address [$%04x]: ", address);
    address = ReadAddress(address);
    Say("Value [%03d]: ", 0);
    int value = ReadByte(0);
    Say("Add cheat \"%s\" for address $%04x with value %03d?", name.c_str(), address, value);
    if (!ReadYesNo(false)) return;
    // The -1 stands for no compare value, the same convention ListCheatsItem tests for.
    if (AddCheat(name.c_str(), static_cast<uint16_t>(address), static_cast<uint8_t>(value), -1, kCheatOldStyle))
        Say("Cheat added.\n");
    else
        Say("Error adding cheat.\n");
}

void ModifyChosen(int index) {
    CheatInfo info;
    if (!GetCheat(index, &info)) return;
    std::string oldName = info.name;
    Say("Name [%s]: ", oldName.c_str());
    std::string name = ReadText();
    Say("Address [$%04x]: ", info.address);
    int address = ReadAddress(info.address);
    Say("Value [%03d]: ", info.value);
    int value = ReadByte(info.value);
    Say("Compare [%3d]: ", info.compare);
    int compare = ReadNumber(info.compare);
    Say("Type(0=Old Style, 1=Read Substitute) [%1d]: ", info.type);
    // Any number other than 0 selects read substitution.
    int type = ReadNumber(info.type) ? kCheatReadSubstitute : kCheatOldStyle;
    Say("Enable [%s]: ", info.enabled ? "Y" : "N");
    std::string line;
    // Stays -1 unless the answer starts with Y or N, so ModifyCheat can tell "no answer" from
    // "disable".
    int enabled = -1;
    if (ReadLine(255, &line) && !line.empty()) {
        if (line[0] == 'y' || line[0] == 'Y') enabled = 1;
        if (line[0] == 'n' || line[0] == 'N') enabled = 0;
    }
    // A blank name goes as null, which keeps it distinct from a new name.
    ModifyCheat(index, name.empty() ? nullptr : name.c_str(), address, value, compare, enabled, type);
}

void ListCheatsItem() {
    PagedChooser chooser;
    ListCheats(
        [](int index, const CheatInfo& info, void* data) {
            char text[512];
            if (info.compare != -1)
                snprintf(text, sizeof text, "%s   $%04x:%03d:%03d - %s", info.enabled ? "*" : " ", info.address,
                         info.value, info.compare, info.name);
            else
                snprintf(text, sizeof text, "%s   $%04x:%03d     - %s", info.enabled ? "*" : " ", info.address,
                         info.value, info.name);
            // The format leaves columns 1 to 3 blank between the status mark and the address, so
            // the S fits without shifting anything: "*   $0010" becomes "* S $0010".
            if (info.type == kCheatReadSubstitute) text[2] = 'S';
            return static_cast<PagedChooser*>(data)->Add(text, index);
        },
        &chooser);
    int index = chooser.Finish();
    if (index < 0) return;
    Say(" <(T)oggle status, (M)odify, or (D)elete this cheat.> ");
    std::string line;
    if (!ReadLine(31, &line) || line.empty()) return;
    switch (toupper(static_cast<unsigned char>(line[0]))) {
        case 'D': Say(DeleteCheat(index) ? "Cheat has been deleted.\n" : "Error deleting cheat!\n"); break;
        case 'T': {
            int state = ToggleCheat(index);
            // Indexes start at 0 but are shown from 1. A negative state prints nothing.
            if (state >= 0) Say("Cheat %d %sabled.\n", index + 1, state ? "en" : "dis");
            break;
        }
        case 'M': ModifyChosen(index); break;
        default: break;
    }
}

void AddCheatItem() {
    AddCheatAt(0);
}

void ResetSearchItem() {
    ResetSearch();
    Say("Done.\n");
}

// The order matters: DoSearchItem shows entry i as number i + 1 and passes i to SearchCheats.
constexpr const char* kFilters[6] = {
    "O==V1 && C==V2", "O==V1 && |O-C|==V2", "|O-C|==V2", "O!=C", "Value decreased", "Value increased",
};

void DoSearchItem() {
    // The filter list is printed on entry and again after D, not after an invalid selection.
    bool show = true;
    int filter = 0;
    while (!filter) {
        if (show) {
            Say("\nSearch Filter:\n");
            for (int i = 0; i < 6; ++i) Say("%d) %s\n", i + 1, kFilters[i]);
            Say("D) Display List\n");
            show = false;
        }
        Say("\nSelection [%d]> ", searchMemory.filter);
        std::string line;
        int number;
        if (!ReadLine(31, &line) || line.empty())
            filter = searchMemory.filter;
        else if (line == "d" || line == "D")
            show = true;
        else if (sscanf(line.c_str(), "%d", &number) == 1 && number >= 1 && number <= 6)
            filter = number;
        else
            Say("Invalid selection.\n");
    }
    searchMemory.filter = filter;
    // Follows the formulas in kFilters: 1 and 2 need both values, 3 needs V2 alone, and 4 to 6
    // need neither. SearchCheats still receives the remembered values in those cases.
    if (filter <= 2) {
        Say("V1 [%03d]: ", searchMemory.first);
        searchMemory.first = static_cast<uint8_t>(ReadByte(searchMemory.first));
    }
    if (filter <= 3) {
        Say("V2 [%03d]: ", searchMemory.second);
        searchMemory.second = static_cast<uint8_t>(ReadByte(searchMemory.second));
    }
    SearchCheats(filter - 1, searchMemory.first, searchMemory.second);
    Say("Search completed.\n");
}

void SetOriginalItem() {
    SetOriginalToCurrent();
}

void UnhideItem() {
    UnhideExcluded();
}

void ShowResultsItem() {
    int count = CountSearchResults();
    Say(" %d results:\n", count);
    if (count == 0) return;
    PagedChooser chooser;
    ListSearchResults(
        [](uint16_t address, uint8_t original, uint8_t current, void* data) {
            char text[32];
            snprintf(text, sizeof text, "$%04x:%03d:%03d", address, original, current);
            return static_cast<PagedChooser*>(data)->Add(text, address);
        },
        &chooser);
    int address = chooser.Finish();
    // Address 0 is a valid choice, so only a negative result means that nothing was picked.
    if (address >= 0) AddCheatAt(address);
}

void AddCodeCheat(bool gameGenie) {
    Say("Name: ");
    std::string name = ReadText();
    Say("Code: ");
    std::string code = ReadText();
    Say("Add cheat \"%s\" for code \"%s\"?", name.c_str(), code.c_str());
    if (!ReadYesNo(false)) return;
    uint16_t address;
    uint8_t value;
    int compare;
    int type = kCheatReadSubstitute;
    // The Game Genie decoder is given no type, so its cheats keep the read substitute type set
    // above; the other decoder receives a pointer to it and can change it.
    bool decoded = gameGenie ? DecodeGameGenie(code.c_str(), &address, &value, &compare)
                             : DecodeProActionReplay(code.c_str(), &address, &value, &compare, &type);
    if (!decoded) {
        Say("Invalid Game Genie code.\n");
        return;
    }
    if (AddCheat(name.c_str(), address, value, compare, type))
        Say("Cheat added.\n");
    else
        Say("Error adding cheat.\n");
}

void AddGameGenieItem() {
    AddCodeCheat(true);
}

void AddProActionReplayItem() {
    AddCodeCheat(false);
}

// Numbers in the menu follow the order of the rows, and std::size takes the count from the table,
// so a row can be added here alone.
constexpr MenuItem kNewCheatsMenu[] = {
    {"Add Cheat", AddCheatItem},
    {"Reset Search", ResetSearchItem},
    {"Do Search", DoSearchItem},
    {"Set Original to Current", SetOriginalItem},
    {"Unhide Excluded", UnhideItem},
    {"Show Results", ShowResultsItem},
    {"Add Game Genie Cheat", AddGameGenieItem},
    {"Add PAR Cheat", AddProActionReplayItem},
};

void NewCheatsItem() {
    RunMenu(kNewCheatsMenu, static_cast<int>(std::size(kNewCheatsMenu)));
}

constexpr MenuItem kTopMenu[] = {
    {"List Cheats", ListCheatsItem},
    {"New Cheats...", NewCheatsItem},
};

}  // namespace

// The streams remain the caller's; nothing here closes them.
void RunCheatConsole(FILE* in, FILE* out) {
    input = in;
    output = out;
    RunMenu(kTopMenu, static_cast<int>(std::size(kTopMenu)));
}
