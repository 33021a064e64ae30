/*
 * Saves and restores the running machine as a header, a small preview picture and a series of
 * sections, each holding records for the fields of one StateField table. SaveState has BuildState
 * gather everything in memory through SaveStateFile before a byte goes to disk. LoadState calls
 * LoadStateFile, which reads the whole state, walks it once to check it and a second time to copy
 * it into the live fields. Both stream functions work from the current position of the file, so a
 * state may be followed by other data. The shared `slots` holds the selection, the used marks, the
 * preview and the timer that the on-screen selector draws from.
 */
#include "features/state_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cpu.h"
#include "core/file_io.h"
#include "core/input_ports.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/ppu.h"
#include "features/cheats.h"
#include "features/movie.h"
#include "features/overlay.h"
#include "features/slot_digits.h"
#include "features/state_sections.h"
#include "media/game_path.h"
#include "sound/apu.h"

namespace StateSlots {
State slots;
}

using StateSlots::slots;

namespace {

constexpr char kMagic[16] = {'K', 'E', 'S', 'T', 'A', 'L', 'U', 'N', 'E', 'S', 'V', 'S', 'T', 'A', 'T', 'E'};
constexpr int kHeaderBytes = 32;
// Within the header the magic takes bytes 0-15, the version 16-19 and the total size of the
// sections 20-23; the rest stays zero.
constexpr long kTotalOffset = 20;
// One identifier byte and a 32-bit little-endian size.
constexpr int kSectionHeaderBytes = 5;
// Four bytes that StateRecordMatcher finds the field by, then a 32-bit little-endian size.
constexpr int kRecordHeaderBytes = 8;
constexpr size_t kReadChunk = 0x10000;

constexpr int kPreviewWidth = 64;
constexpr int kPreviewHeight = 60;
constexpr int kBlock = 4;  // picture pixels per preview pixel, each way
static_assert(kPreviewWidth * kPreviewHeight == kStatePreviewBytes);

constexpr int kSelectorFrames = 180;

// The selector, relative to the last drawn line L.
constexpr int kBoxColumn = 8;
// The 64 preview columns plus one column of outline on either side; the height adds two rows in
// the same way.
constexpr int kBoxWidth = 66;
constexpr int kBoxHeight = 62;  // from row L - 62
constexpr int kBarColumn = 78;
constexpr int kBarRowsAbove = 38;  // the slot bar starts at row L - 38
// Exactly ten cells of 17 columns.
constexpr int kBarWidth = 170;
constexpr int kBarHeight = 32;
constexpr int kCellWidth = kSlotDigitWidth;
// One row more than a digit's cell in the strip, so that there is a border row both above and
// below the digit.
constexpr int kCellHeight = 13;
constexpr int kCaptionRowsAbove = 24;
constexpr uint8_t kFrameColour = 4;
constexpr uint8_t kGreyedColour = 2;
constexpr uint8_t kCaptionColour = 1;
constexpr uint8_t kDimBits = 0xC0;

// These values are stored in the files, so renumbering one would make existing states lose or
// misread that section.
enum SectionId : uint8_t {
    kSectionCpu = 1,
    kSectionCpuTiming = 2,
    kSectionPpu = 3,
    kSectionInput = 4,
    kSectionSound = 5,
    kSectionGame = 16,
};

// The game section is missing here because SaveStateFile writes it last, between the game's own
// hooks.
constexpr uint8_t kSectionOrder[] = {kSectionCpu, kSectionCpuTiming, kSectionPpu, kSectionInput, kSectionSound};

// Shrinks the picture by taking the most frequent index of each 4 by 4 block; indexes are not
// brightness values, so averaging them would give unrelated colours.
void ComputePreview(const uint8_t* picture, uint8_t* preview) {
    if (!picture) {
        memset(preview, 0, kStatePreviewBytes);
        return;
    }
    for (int blockRow = 0; blockRow < kPreviewHeight; ++blockRow) {
        for (int blockColumn = 0; blockColumn < kPreviewWidth; ++blockColumn) {
            uint8_t counts[256] = {};
            uint8_t winner = 0;
            int winnerCount = 0;
            // Column by column, top to bottom: on a tie the index that got there first stays.
            for (int x = 0; x < kBlock; ++x) {
                for (int y = 0; y < kBlock; ++y) {
                    uint8_t index = picture[(blockRow * kBlock + y) * kFrameWidth + blockColumn * kBlock + x];
                    // Only a strictly higher count takes over: with two indexes at eight pixels
                    // each, the one whose eighth pixel is met first wins.
                    if (++counts[index] > winnerCount) {
                        winnerCount = counts[index];
                        winner = index;
                    }
                }
            }
            preview[blockRow * kPreviewWidth + blockColumn] = winner;
        }
    }
}

// Walks the records of one section. Without `apply` it only checks that every record lies whole
// inside the section; with it, known records of the right size are copied into their fields.
bool WalkRecords(const StateField* list, const uint8_t* bytes, uint32_t size, bool apply) {
    uint32_t offset = 0;
    StateRecordMatcher matcher(list);
    while (offset < size) {
        // Comparing against what is left, instead of adding to the offset, cannot wrap around:
        // offset never exceeds size, so the subtraction stays in range even for a stored size near
        // 2^32.
        if (size - offset < kRecordHeaderBytes) return false;
        const uint8_t* header = bytes + offset;
        uint32_t recordSize = LoadLE32(header + 4);
        offset += kRecordHeaderBytes;
        if (recordSize > size - offset) return false;
        if (apply && list && recordSize) {
            // No match means that the record is passed over and the field keeps its value.
            if (const StateField* field = matcher.Match(reinterpret_cast<const char*>(header), recordSize))
                memcpy(field->data, bytes + offset, recordSize);
        }
        offset += recordSize;
    }
    return true;
}

// Walks the sections that follow the preview; `total` bytes of them are in `bytes`.
bool WalkSections(const uint8_t* bytes, uint32_t total, bool apply) {
    uint32_t offset = 0;
    while (offset < total) {
        if (total - offset < kSectionHeaderBytes) return false;
        uint8_t identifier = bytes[offset];
        uint32_t size = LoadLE32(bytes + offset + 1);
        offset += kSectionHeaderBytes;
        // Checked before the records are looked at, so WalkRecords can trust that `size` bytes are
        // really there.
        if (size > total - offset) return false;
        const StateField* list = StateSectionFields(identifier);
        // Unknown sections are skipped, but only once they too are known to lie inside the file.
        if (list && !WalkRecords(list, bytes + offset, size, apply)) return false;
        offset += size;
    }
    return true;
}

// The bytes of every field a state can write, so a load that goes wrong can put them all back.
class MachineSnapshot {
  public:
    // Copies at construction, so the object must be created before the first change to the
    // machine.
    MachineSnapshot() {
        for (uint8_t identifier : kSectionOrder) Collect(StateSectionFields(identifier));
        Collect(GameStateFields());
    }
    void Restore() const {
        // pieces_ and bytes_ were filled in the same order, so a running offset finds the bytes of
        // each piece.
        size_t at = 0;
        for (const Piece& piece : pieces_) {
            memcpy(piece.data, bytes_.data() + at, piece.size);
            at += piece.size;
        }
    }

  private:
    struct Piece {
        void* data;
        uint32_t size;
    };
    void Collect(const StateField* list) {
        // A table ends at the entry whose data is null; the table pointer itself must not be null.
        for (const StateField* field = list; field->data; ++field) {
            // Such an entry points to another table instead of to data, so that table is collected
            // in its place.
            if (field->size == kStateNestedList) {
                Collect(static_cast<const StateField*>(field->data));
                continue;
            }
            // The size also carries a flag bit, which has to be masked out to get the byte count.
            uint32_t size = field->size & ~kStateMultiByte;
            const auto* data = static_cast<const uint8_t*>(field->data);
            pieces_.push_back({field->data, size});
            bytes_.insert(bytes_.end(), data, data + size);
        }
    }
    std::vector<Piece> pieces_;
    std::vector<uint8_t> bytes_;
};

// Reads exactly `count` bytes, or fewer at the end of the file; never allocates more than it got.
bool ReadExactly(FILE* file, size_t count, std::vector<uint8_t>& bytes) {
    bytes.clear();
    while (bytes.size() < count) {
        // Growing step by step means that a huge total in a short file ends at the first short
        // read, without the full size being reserved up front.
        size_t chunk = std::min(kReadChunk, count - bytes.size());
        size_t at = bytes.size();
        bytes.resize(at + chunk);
        size_t got = fread(bytes.data() + at, 1, chunk, file);
        if (got != chunk) {
            // Cuts off the part of the last step that the file did not fill.
            bytes.resize(at + got);
            return false;
        }
    }
    return true;
}

bool SlotInRange(int slot) {
    return slot >= 0 && slot < kStateSlots;
}

std::string StatePath(const char* path, const char* name) {
    // An explicit path wins, and `name` is then ignored; otherwise the name is made for the
    // selected slot.
    if (path) return path;
    return ComposePath(kPathState, slots.selected, name);
}

// The whole state in memory, so that the file is written in one checked pass.
bool BuildState(std::vector<uint8_t>& bytes) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    if (!stream) return false;
    bool ok = SaveStateFile(stream);
    // fclose stands first so that it runs even after a failed save. Only after it are buffer and
    // size final, and size reaches no further than the stream position, which is why SaveStateFile
    // must return to the end after filling in the total.
    ok = fclose(stream) == 0 && ok;
    if (ok && buffer) bytes.assign(buffer, buffer + size);
    // The buffer belongs to the caller of open_memstream, also when the save failed.
    free(buffer);
    return ok && !bytes.empty();
}

bool GameGenieScreenRunning() {
    if (GameGenieState() != 1) return false;
    DisplayMessage("%s", Translate("Cannot use states in GG Screen."));
    return true;
}

// Both ways set the top two bits, but a VS game keeps bits 4-5 as well: 0x2A becomes 0xEA with
// `vs` and 0xCA without.
void DimPixel(uint8_t& pixel, bool vs) {
    pixel = vs ? static_cast<uint8_t>(pixel | kDimBits) : static_cast<uint8_t>((pixel & 0x0F) | kDimBits);
}

}  // namespace

// Saving, loading and the snapshot share this lookup, so they agree on the fields of a section.
// Null marks an unknown identifier, which WalkSections skips.
const StateField* StateSectionFields(uint8_t identifier) {
    switch (identifier) {
        case kSectionCpu: return cpuRegisterFields;
        case kSectionCpuTiming: return cpuTimingFields;
        case kSectionPpu: return ppuStateFields;
        case kSectionInput: return inputStateFields;
        case kSectionSound: return apuStateFields;
        case kSectionGame: return GameStateFields();
        default: return nullptr;
    }
}

bool SaveStateFile(FILE* file) {
    if (!file) return false;
    // The state need not begin at offset 0, so the total is later written relative to this
    // position.
    long start = ftell(file);
    if (start < 0) return false;

    uint8_t header[kHeaderBytes] = {};
    memcpy(header, kMagic, sizeof kMagic);
    StoreLE32(header + 16, kStateVersion);
    if (fwrite(header, 1, sizeof header, file) != sizeof header) return false;

    uint8_t preview[kStatePreviewBytes];
    ComputePreview(frameBuffer, preview);
    if (fwrite(preview, 1, sizeof preview, file) != sizeof preview) return false;

    // The PPU keeps its live addresses apart, the CPU the flags an IRQ decision still depends on;
    // the sound unit needs nothing before a save.
    CpuBeforeStateSave();
    PpuBeforeSave();

    uint64_t total = 0;
    for (uint8_t identifier : kSectionOrder) {
        // The count has to include the five header bytes of the section, because WalkSections
        // measures those against the total too.
        uint64_t written = WriteStateSection(file, identifier, StateSectionFields(identifier));
        if (written == 0) return false;
        total += written;
    }
    StateSaveHook before = GameStateBeforeSave();
    StateSaveHook after = GameStateAfterSave();
    if (before) before();
    uint64_t written = WriteStateSection(file, kSectionGame, GameStateFields());
    // Runs before the result is examined, so a failed write does not leave out the game's after
    // step.
    if (before && after) after();
    if (written == 0) return false;
    total += written;
    // The header has only 32 bits for the total.
    if (total > UINT32_MAX) return false;

    long end = ftell(file);
    // The total is known only now, so its place in the header, zero until here, is filled in
    // afterwards.
    if (end < 0 || fseek(file, start + kTotalOffset, SEEK_SET) != 0) return false;
    if (!WriteLE32(file, static_cast<uint32_t>(total))) return false;
    // Movies write their events after the state.
    if (fseek(file, end, SEEK_SET) != 0) return false;
    return fflush(file) == 0 && !ferror(file);
}

bool LoadStateFile(FILE* file) {
    if (!file) return false;
    long start = ftell(file);
    // Every failure once the start is known goes back to it, so the caller finds the stream where
    // it was.
    auto fail = [&] {
        if (start >= 0) fseek(file, start, SEEK_SET);
        return false;
    };

    uint8_t header[kHeaderBytes];
    if (fread(header, 1, sizeof header, file) != sizeof header) return fail();
    if (memcmp(header, kMagic, sizeof kMagic) != 0) return fail();
    // The version does not decide whether the state is accepted; it is only passed on to
    // StateRestoreHook.
    uint32_t version = LoadLE32(header + 16);
    uint32_t total = LoadLE32(header + kTotalOffset);

    // The preview and every section are read and checked before anything is applied; the end of
    // the file before the total is reached makes the state unusable.
    std::vector<uint8_t> body;
    if (!ReadExactly(file, kStatePreviewBytes + static_cast<size_t>(total), body)) return fail();
    const uint8_t* sections = body.data() + kStatePreviewBytes;
    // The checking walk: a broken size anywhere is found while the machine is still untouched.
    if (!WalkSections(sections, total, false)) return fail();

    // Taken before PpuBeforeSave and the game's hook, since both may change fields that Restore
    // has to put back.
    MachineSnapshot snapshot;
    // Fields the file lacks keep their values, also the PPU addresses its after-load step copies;
    // the game may set what its absent fields mean first.
    PpuBeforeSave();
    if (StateSaveHook beforeLoad = GameStateBeforeLoad()) beforeLoad();
    if (!WalkSections(sections, total, true)) {
        snapshot.Restore();
        return fail();
    }

    // The after-load steps come once all sections are in, because they work from the loaded
    // fields.
    CpuAfterStateLoad();
    if (StateRestoreHook) StateRestoreHook(static_cast<int>(version));
    PpuAfterLoad();
    ApuAfterStateLoad();
    // The stream now stands just behind the state, where a movie's events begin.
    return true;
}

bool SaveState(const char* path, const char* name) {
    if (GameGenieScreenRunning()) return false;
    // A caller that names the file gets no message on success, and its errors go to the log
    // instead of the screen.
    bool quiet = path || name;
    int slot = slots.selected;
    // The condition is (gameInfo || path): a slot's file name needs a loaded game, an explicit
    // path does not.
    std::string target = gameInfo || path ? StatePath(path, name) : std::string();
    bool saved = false;
    std::string reason = Translate("no file name can be made for it");
    if (!target.empty()) {
        AtomicFile out(target);
        std::vector<uint8_t> bytes;
        // If the file did not open, gathering the state is skipped and `built` is still true, so
        // the reason reported comes from the file.
        bool built = !out.IsOpen() || BuildState(bytes);
        if (!built) reason = Translate("the machine state cannot be gathered");
        saved = built && out.Write(bytes.data(), bytes.size()) && out.Commit();
        if (built && !saved) reason = out.FailureReason();
    }
    if (!saved) {
        // The old file, if any, is untouched.
        if (quiet)
            PrintError(Translate("Error saving state \"%s\"."), target.c_str());
        else
            DisplayMessage(Translate("State %d save error."), slot);
        PrintError("%s", reason.c_str());
        return false;
    }
    slots.used[slot] = true;
    if (!quiet) DisplayMessage(Translate("State %d saved."), slot);
    return true;
}

bool LoadState(const char* path, const char* name) {
    if (GameGenieScreenRunning()) return false;
    bool quiet = path || name;
    int slot = slots.selected;
    std::string target = gameInfo || path ? StatePath(path, name) : std::string();
    FILE* file = OpenSideFile(target);
    if (!file) {
        if (!quiet) {
            DisplayMessage(Translate("State %d load error."), slot);
            // The slot's file cannot be opened, so the selector should show the slot as empty.
            slots.used[slot] = false;
        }
        return false;
    }
    bool loaded = LoadStateFile(file);
    fclose(file);
    if (!loaded) {
        // Nothing of the file was applied.
        slots.used[slot] = true;
        DisplayMessage(Translate("State %d read error!"), slot);
        return false;
    }
    if (!quiet) {
        slots.used[slot] = true;
        DisplayMessage(Translate("State %d loaded."), slot);
    }
    return true;
}

void SelectStateSlot(int slot) {
    // Only hides the selector; the selected slot stays as it is.
    if (slot == -1) {
        slots.selectorTimer = 0;
        return;
    }
    if (!SlotInRange(slot)) return;
    // Hides the movie selector, so the two are not shown together.
    SelectMovieSlot(-1);
    slots.selected = slot;
    slots.selectorTimer = kSelectorFrames;
    std::string path = gameInfo ? ComposePath(kPathState, slot, nullptr) : std::string();
    // Read once per selection; drawing then uses the copy in `slots` and needs no file access each
    // frame.
    ReadStatePreview(path, slots.preview);
    ClearMessage();
}

// Marks a slot as used when its file can be opened, without looking at the content. With no game
// loaded every slot ends up unused.
void ScanStateSlots() {
    for (int slot = 0; slot < kStateSlots; ++slot) {
        slots.used[slot] = false;
        if (!gameInfo) continue;
        std::string path = ComposePath(kPathState, slot, nullptr);
        if (FILE* file = OpenSideFile(path)) {
            slots.used[slot] = true;
            fclose(file);
        }
    }
    slots.selected = 0;
    slots.selectorTimer = 0;
}

int SelectedStateSlot() {
    return slots.selected;
}

void ReadStatePreview(const std::string& path, uint8_t preview[kStatePreviewBytes]) {
    memset(preview, 0, kStatePreviewBytes);
    FILE* file = OpenSideFile(path);
    if (!file) return;
    // Read into a separate buffer first, so a file that is too short leaves the preview blank
    // instead of half filled.
    uint8_t bytes[kStatePreviewBytes];
    if (fseek(file, kHeaderBytes, SEEK_SET) == 0 && fread(bytes, 1, sizeof bytes, file) == sizeof bytes)
        memcpy(preview, bytes, sizeof bytes);
    fclose(file);
}

void DrawSlotSelector(uint8_t* picture, const uint8_t* preview, const bool used[kStateSlots], int selected,
                      const char* caption) {
    if (!picture) return;
    int last = GetRenderedLines().lastLine;
    // The box needs 62 rows above the last line. With 231 it covers rows 169 to 230, and the bar
    // rows 193 to 224.
    if (last < kBoxHeight || last >= kFrameHeight) return;
    auto at = [picture](int column, int row) -> uint8_t& { return picture[row * kFrameWidth + column]; };

    // The preview's box: outline, and the inside dimmed before the preview covers it.
    int boxTop = last - kBoxHeight;
    for (int row = 0; row < kBoxHeight; ++row) {
        for (int column = 0; column < kBoxWidth; ++column) {
            uint8_t& pixel = at(kBoxColumn + column, boxTop + row);
            bool edge = row == 0 || row == kBoxHeight - 1 || column == 0 || column == kBoxWidth - 1;
            pixel = edge ? kFrameColour : static_cast<uint8_t>(pixel | kDimBits);
        }
    }
    for (int row = 0; row < kPreviewHeight; ++row)
        memcpy(&at(kBoxColumn + 1, boxTop + 1 + row), preview + row * kPreviewWidth, kPreviewWidth);

    int barTop = last - kBarRowsAbove;
    bool vs = gameInfo && gameInfo->kind == kGameVsUnisystem;
    for (int row = 0; row < kBarHeight; ++row)
        for (int column = 0; column < kBarWidth; ++column) DimPixel(at(kBarColumn + column, barTop + row), vs);

    // Cells for slots 1-9, then 0; the strip holds its digits in the same order.
    for (int cell = 0; cell < kStateSlots; ++cell) {
        // Cell 0 gives slot 1, cell 8 slot 9, and cell 9 wraps round to slot 0.
        int slot = (cell + 1) % kStateSlots;
        int left = kBarColumn + cell * kCellWidth;
        int stripTop = cell * kSlotDigitCellRows;  // one row above the digit's own cell
        // Thirteen rows from a pitch of twelve: the bottom row is also the top row of the next
        // digit's cell. The last cell reads rows 108 to 120, the end of the strip.
        for (int row = 0; row < kCellHeight; ++row) {
            for (int column = 0; column < kCellWidth; ++column) {
                uint8_t image = SlotDigitPixel(stripTop + row, column);
                // Turns the strip's bytes 0x80-0x83 into the indexes 0-3.
                uint8_t pixel = static_cast<uint8_t>(image ^ 0x80);
                if (!used[slot] && image == kSlotDigitBackground) pixel = kGreyedColour;
                at(left + column, barTop + row) = pixel;
            }
        }
        // The outline goes over the finished cell; neighbouring cells start at other columns, so
        // they do not overwrite it.
        if (slot != selected) continue;
        for (int column = 0; column < kCellWidth; ++column) {
            at(left + column, barTop) = kFrameColour;
            at(left + column, barTop + kCellHeight - 1) = kFrameColour;
        }
        for (int row = 1; row < kCellHeight - 1; ++row) {
            at(left, barTop + row) = kFrameColour;
            at(left + kCellWidth - 1, barTop + row) = kFrameColour;
        }
    }

    // Fourteen rows below the top of the bar, just under the cells; the 13 rows of text end inside
    // the bar's 32.
    if (caption) DrawText(&at(kBarColumn, last - kCaptionRowsAbove), kBarWidth, caption, kCaptionColour, true);
}

void DrawStateSelector(uint8_t* picture) {
    if (slots.selectorTimer <= 0) return;
    if (picture) DrawSlotSelector(picture, slots.preview, slots.used, slots.selected, Translate("-select state-"));
    // Counts down with or without a picture, so the selector disappears on time while frames are
    // skipped.
    --slots.selectorTimer;
}
