// Sunsoft boards: FME-07 (69), Sunsoft-3 (67) and Sunsoft-4 (68).
#pragma once

void Mapper67Power();
void Mapper68Power();
void Mapper69Power();
