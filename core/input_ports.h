// Controller ports $4016/$4017 and the devices plugged into them.
#pragma once

void PowerInput();
// Start of every frame: devices latch what the front end last polled.
void UpdateInput();
