// VS. Unisystem arcade hardware.
#pragma once

void PowerVs();
