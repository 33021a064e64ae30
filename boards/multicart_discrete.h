// Multicart boards whose bank numbers come from the address (and sometimes the value) of a
// write. All are old-style routines run by OldMapperPower.
#pragma once

void Mapper41Power();
void Mapper46Power();
void Mapper51Power();
void Mapper57Power();
void Mapper58Power();
void Mapper60Power();
void Mapper61Power();
void Mapper62Power();
void Mapper200Power();
void Mapper201Power();
void Mapper202Power();
void Mapper203Power();
void Mapper225Power();
void Mapper226Power();
void Mapper227Power();
void Mapper228Power();
void Mapper229Power();
void Mapper230Power();
void Mapper231Power();
void Mapper232Power();
void Mapper255Power();
