// The console log: messages for the player's terminal, indented by nesting level.
#pragma once

#include <cstdarg>

// Looks a user-visible text up in the "kestalune" message catalogue.
const char* Translate(const char* text) __attribute__((format_arg(1)));

// Formats (positional arguments allowed) and writes to standard output without a newline.
// After a newline, the next line is indented by one space per log level.
void PrintMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintMessageV(const char* format, va_list arguments);

// Formats and writes to standard output followed by a newline; never indented.
void PrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));

void ChangeLogIndent(int delta);
int GetLogIndent();
