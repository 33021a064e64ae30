#include "media/game_path.h"

#include <limits.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/machine.h"
#include "media/md5.h"

namespace GamePath {

struct State {
    std::string baseDirectory;
    std::string gameDirectory = ".";  // "" for a game in the root directory
    std::string baseName;
    std::string extension;  // with its dot, or empty
};
State paths;

}  // namespace GamePath

using GamePath::paths;

namespace {

// Paths at least this long cannot be handed to the host, so nothing of that name can be opened.
constexpr size_t kLongestPath = PATH_MAX - 1;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list counting;
    va_copy(counting, arguments);
    int length = vsnprintf(nullptr, 0, format, counting);
    va_end(counting);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length));
        vsnprintf(text.data(), text.size() + 1, format, arguments);
    }
    va_end(arguments);
    return text;
}

// A folder entry holds at most 255 bytes. The longest side-file name adds ".<digest>.9.klm" (39
// bytes) to the game's name and a recording in progress another ".99.rec": a longer name is cut.
constexpr size_t kLongestSideName = 200;
constexpr size_t kNameDigestDigits = 8;

// Short names stay as they are. A longer one keeps its first bytes (never half a UTF-8
// character) and ends in "~" and eight hex digits of the whole name's MD5, so it stays the same
// from run to run and two long names that begin alike still differ.
std::string SideFileName(const std::string& name) {
    if (name.size() <= kLongestSideName) return name;
    size_t keep = kLongestSideName - 1 - kNameDigestDigits;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    uint8_t digest[16];
    Md5Digest(name.data(), name.size(), digest);
    return name.substr(0, keep) + "~" + Md5Text(digest).substr(0, kNameDigestDigits);
}

bool Exists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// Old files keep their short name; new ones carry the digest so that two games of one name differ.
std::string ShortIfExists(std::string shortName, std::string longName) {
    return shortName.size() <= kLongestPath && Exists(shortName) ? shortName : longName;
}

}  // namespace

std::string Md5Text(const uint8_t digest[16]) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text.push_back(kHex[digest[i] & 0xF]);
        text.push_back(kHex[digest[i] >> 4]);
    }
    return text;
}

std::string DefaultBaseDirectory() {
    const char* home = getenv("HOME");
    if (!home || !*home) return "./.kestalune";
    return std::string(home) + "/.kestalune";
}

void SetBaseDirectory(const char* directory) {
    paths.baseDirectory = directory ? directory : "";
}

const std::string& BaseDirectory() {
    return paths.baseDirectory;
}

void SplitGamePath(const char* path) {
    const char* separator = strrchr(path, '/');
    const char* fileName = separator ? separator + 1 : path;
    paths.gameDirectory = separator ? std::string(path, separator) : std::string(".");
    const char* dot = strrchr(fileName, '.');
    paths.baseName = dot ? std::string(fileName, dot) : std::string(fileName);
    paths.extension = dot ? std::string(dot) : std::string();
}

std::string ComposePath(int kind, int number, const char* extension) {
    static const uint8_t kNoDigest[16] = {};
    const char* b = paths.baseDirectory.c_str();
    std::string sideName = SideFileName(paths.baseName);
    const char* n = sideName.c_str();
    std::string h = Md5Text(gameInfo ? gameInfo->md5 : kNoDigest);
    std::string x = extension ? extension : "";
    std::string path;
    switch (kind) {
        case kPathState:
            if (!extension) x = Format("kl%d", number);
            path = ShortIfExists(Format("%s/kls/%s.%s", b, n, x.c_str()),
                                 Format("%s/kls/%s.%s.%s", b, n, h.c_str(), x.c_str()));
            break;
        case kPathSnapshot:
            path = coreSettings.snapshotNamesWithGame ? Format("%s/snaps/%s-%d.%s", b, n, number, x.c_str())
                                                      : Format("%s/snaps/%d.%s", b, number, x.c_str());
            break;
        case kPathBattery:
            path = ShortIfExists(Format("%s/sav/%s.%s", b, n, x.c_str()),
                                 Format("%s/sav/%s.%s.%s", b, n, h.c_str(), x.c_str()));
            break;
        case kPathCheats: path = Format("%s/cheats/%s.cht", b, n); break;
        case kPathDiskBios: path = Format("%s/disksys.rom", b); break;
        case kPathGamePalette: path = Format("%s/gameinfo/%s.pal", b, n); break;
        case kPathGameGenieRom: path = Format("%s/gg.rom", b); break;
        case kPathIpsPatch:
            // The patch lies beside the game under the game's own full name.
            path = Format("%s/%s%s.ips", paths.gameDirectory.c_str(), paths.baseName.c_str(), paths.extension.c_str());
            break;
        case kPathDiskSave: path = Format("%s/sav/%s.%s.fds", b, n, h.c_str()); break;
        case kPathMovie:
            path = ShortIfExists(Format("%s/kls/%s.%d.klm", b, n, number),
                                 Format("%s/kls/%s.%s.%d.klm", b, n, h.c_str(), number));
            break;
        default: return std::string();
    }
    if (path.size() > kLongestPath) return std::string();
    return path;
}

const char* FileNamePart(const char* path) {
    const char* separator = strrchr(path, '/');
    return separator ? separator + 1 : path;
}

void CleanText(char* text) {
    for (; *text; ++text)
        if (static_cast<unsigned char>(*text) < 32) *text = ' ';
}
