/*
 * Messages are formatted into a fixed buffer, written to standard output and flushed at once. The
 * indent level and the last character written are shared by all the printing calls, so a message
 * that continues a line is not indented in its middle.
 */
#include "core/log.h"

#include <libintl.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kLogBufferSize = 2048;

struct LogState {
    int indent = 0;
    // Starts as a newline so that the very first message counts as the start of a line.
    char lastCharacter = '\n';
};
LogState logState;

// Arguments from outside (paths, board names) have no length limit: the result is cut to
// the buffer, never written past it.
void FormatInto(char (&buffer)[kLogBufferSize], const char* format, va_list arguments) {
    int length = vsnprintf(buffer, sizeof buffer, format, arguments);
    // After a formatting error the buffer's content cannot be relied on, so it becomes an empty
    // string.
    if (length < 0) buffer[0] = 0;
}

}  // namespace

const char* Translate(const char* text) {
    return dgettext("kestalune", text);
}

void PrintMessageV(const char* format, va_list arguments) {
    std::string indented;
    char previous = logState.lastCharacter;
    for (const char* c = format; *c; ++c) {
        // Spaces go into the format, not the result, so line breaks inside arguments get no
        // indent. At level 2, "a\nb" at a line start becomes "  a\n  b"; blank lines stay empty.
        if (previous == '\n' && *c != '\n') indented.append(static_cast<size_t>(logState.indent), ' ');
        indented.push_back(*c);
        previous = *c;
    }
    char buffer[kLogBufferSize];
    FormatInto(buffer, indented.c_str(), arguments);
    // An empty result has no last character to remember, and strlen - 1 would wrap around.
    if (buffer[0]) {
        fputs(buffer, stdout);
        logState.lastCharacter = buffer[strlen(buffer) - 1];
    }
    fflush(stdout);
}

void PrintMessage(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    PrintMessageV(format, arguments);
    va_end(arguments);
}

void PrintError(const char* format, ...) {
    char buffer[kLogBufferSize];
    va_list arguments;
    va_start(arguments, format);
    FormatInto(buffer, format, arguments);
    va_end(arguments);
    fputs(buffer, stdout);
    fputc('\n', stdout);
    logState.lastCharacter = '\n';
    fflush(stdout);
}

void ChangeLogIndent(int delta) {
    logState.indent += delta;
}
int GetLogIndent() {
    return logState.indent;
}
