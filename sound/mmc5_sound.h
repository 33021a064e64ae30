// The MMC5's sound registers as save-state fields, registered with the board's.
#pragma once

void AddMmc5SoundStateFields();
