// Save-state files, their ten slots per game and the slot selector.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct StateField;

constexpr uint32_t kStateVersion = 101;
constexpr int kStatePreviewBytes = 3840;  // 60 rows of 64 palette indices
constexpr int kStateSlots = 10;

namespace StateSlots {

struct State {
    int selected;  // 0-9, 0 for each game
    bool used[kStateSlots];
    int selectorTimer;                    // frames left to show the selector
    uint8_t preview[kStatePreviewBytes];  // the selected slot's
};
extern State slots;

}  // namespace StateSlots

// The field list of a section: 1 CPU registers and RAM, 2 CPU internals, 3 PPU, 4 input ports,
// 5 sound unit, 16 the game's registered fields; null for any other identifier.
const StateField* StateSectionFields(uint8_t identifier);

// The whole machine into an open file (header, preview, sections 1-5 and 16, then the total at
// offset 20); false on any write error. Movies write their state with it.
bool SaveStateFile(FILE* file);
// A state from an open file: all or nothing. On failure the machine is exactly as before the
// call and the file back where it was. On success the file stands right after the state (where a
// movie's events begin), and the board's StateRestoreHook has been given the file's version.
bool LoadStateFile(FILE* file);

// Both null: the selected slot, reported on screen. A path: that file. A name: the game's state
// file of that name ("klq" for the automatic state). Files are written through a temporary file.
bool SaveState(const char* path, const char* name);
bool LoadState(const char* path, const char* name);

// 0-9 selects a slot and shows the selector for 180 frames; -1 hides it.
void SelectStateSlot(int slot);
void ScanStateSlots();
int SelectedStateSlot();

// The 3840 preview bytes at offset 32 of a state or movie file; all zero without a readable file.
void ReadStatePreview(const std::string& path, uint8_t preview[kStatePreviewBytes]);
// The selector box: preview, ten slot cells (1-9, 0; unused ones greyed), the selected one
// outlined, and the caption; drawn above the last drawn line.
void DrawSlotSelector(uint8_t* picture, const uint8_t* preview, const bool used[kStateSlots], int selected,
                      const char* caption);
// Once a drawn frame from the overlay layer (null picture: a skipped frame, only the timer runs).
void DrawStateSelector(uint8_t* picture);
