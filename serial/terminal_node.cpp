/*
 * Decides whether a path names a terminal device, so that only a terminal is opened as a serial
 * port, and words why a path was refused. ReadDeviceTables reads two kernel tables once as raw
 * text, and each judgement parses them again. JudgeNode sorts a stat result by file type and, for
 * a character device, looks for its major and minor among the terminal drivers' ranges.
 * OpenTerminalNode takes a handle on the node without opening the device, judges that handle, and
 * only then opens the same node. ExplainNotATerminal judges the path again to word a refusal.
 */
#include "serial/terminal_node.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "serial/outside_text.h"
#include "serial/standard_descriptors.h"

namespace tornelvox {

namespace {

// Both tables are a few hundred bytes on any machine; these limits only stop a runaway read.
constexpr std::size_t kMostTableBytes = std::size_t{64} * 1024;
// Each table is parsed on every judgement, so these caps also bound that parsing.
constexpr std::size_t kMostTableLines = 1024;
constexpr std::size_t kMostWords = 8;
// Longer driver names are cut to this many bytes in the drivers table and rejected in the majors
// table.
constexpr std::size_t kMostDriverNameLength = 32;
// Linux device numbers: 12 bits of major, 20 of minor.
constexpr unsigned kMostMajor = (1U << 12) - 1;
// Largest values are 4095 for a major and 1048575 for a minor.
constexpr unsigned kMostMinor = (1U << 20) - 1;

// The headings are matched as whole lines; each line below one belongs to that heading until the
// next.
constexpr char kCharacterSection[] = "Character devices:";
constexpr char kBlockSection[] = "Block devices:";

// This is the GNU form of strerror_r, which returns a pointer either into buffer or to a fixed
// text; it is copied into the string before buffer goes out of scope.
std::string ErrorText(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

// The text of a kernel table, up to kMostTableBytes; error is set (and the text empty) when it
// cannot be read.
std::string ReadTable(const char *path, int &error) {
    // Reset so that the caller can take 0 as success.
    error = 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return {};
    }
    // The buffer is sized at the limit beforehand; a table longer than 64 KiB is cut there without
    // an error.
    std::string text(kMostTableBytes, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = read(fd, text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno;
            // A failed read drops what was already read, so the text is empty whenever error is
            // set.
            filled = 0;
            break;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    close(fd);
    text.resize(filled);
    return text;
}

// Calls visit(line) for each line of text (the last may lack its end), at most kMostTableLines.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
    // An empty rest ends the loop, so "a\nb\n" visits "a" and "b" and no empty third line.
    for (std::size_t lines = 0; !text.empty() && lines < kMostTableLines; ++lines) {
        const std::size_t end = text.find('\n');
        visit(text.substr(0, end));
        // With no newline, substr(0, npos) above already took the whole rest.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// The words of a line, separated by spaces or tabs; at most kMostWords.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    // For example, " 4 tty\t 64-95" gives "4", "tty" and "64-95"; words past the eighth are
    // dropped, and a blank line gives none.
    while (words.size() < kMostWords) {
        start = line.find_first_not_of(" \t", start);
        if (start == std::string_view::npos) break;
        const std::size_t end = line.find_first_of(" \t", start);
        // For the last word, npos as the length takes the rest of the line.
        words.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end;
    }
    return words;
}

// A decimal number making up the whole word, no greater than most.
bool ParseNumber(std::string_view word, unsigned most, unsigned &value) {
    if (word.empty()) return false;
    const char *end = word.data() + word.size();
    // from_chars takes no sign or leading space but does take leading zeros; "12a" fails because
    // stop is not end, and a number too large for unsigned fails through error.
    const auto [stop, error] = std::from_chars(word.data(), end, value);
    return error == std::errc() && stop == end && value <= most;
}

// A name the kernel gives a driver, fit for the log: printable ASCII without spaces, and short.
bool IsPlainName(std::string_view name) {
    if (name.empty() || name.size() > kMostDriverNameLength) return false;
    for (const char c : name) {
        // This rejects spaces, control bytes and DEL; bytes from 0x80 fail whether char is signed
        // (they are negative) or unsigned (they are above '~').
        if (c <= ' ' || c > '~') return false;
    }
    return true;
}

// The driver the majors' table names for a character or block device's major; empty if none.
std::string MajorName(std::string_view table, bool block, unsigned major) {
    std::string_view section;
    std::string name;
    ForEachLine(table, [&](std::string_view line) {
        // ForEachLine cannot stop early, so once a name is found the remaining lines are skipped
        // and the first match wins.
        if (!name.empty()) return;
        if (line == kCharacterSection || line == kBlockSection) {
            section = line;
            return;
        }
        // Lines before the first heading are skipped, since section is still empty.
        if (section != (block ? kBlockSection : kCharacterSection)) return;
        const std::vector<std::string_view> words = Words(line);
        unsigned number = 0;
        // The line must be exactly a number and a name: " 4 tty" under the character heading gives
        // "tty" for major 4, while a name that fails IsPlainName gives none.
        if (words.size() == 2 && ParseNumber(words[0], kMostMajor, number) && number == major &&
            IsPlainName(words[1])) {
            name = std::string(words[1]);
        }
    });
    return name;
}

// For example, "4:64 (tty)", or just "4:64" when the majors table names no driver.
std::string DeviceNumberText(const struct stat &node, const DeviceTables &tables, bool block) {
    const unsigned major_number = major(node.st_rdev);
    const unsigned minor_number = minor(node.st_rdev);
    std::string text = std::to_string(major_number) + ":" + std::to_string(minor_number);
    const std::string driver = MajorName(tables.device_majors, block, major_number);
    if (!driver.empty()) text += " (" + driver + ")";
    return text;
}

}  // namespace

DeviceTables ReadDeviceTables() {
    DeviceTables tables;
    // The drivers' error is kept so that an unreadable table can be told from one that lists
    // nothing; the majors' error is dropped because that table only adds driver names to messages.
    tables.terminal_drivers = ReadTable(kTerminalDriversFile, tables.terminal_drivers_error);
    int majors_error = 0;
    tables.device_majors = ReadTable(kDeviceMajorsFile, majors_error);
    return tables;
}

// A line is used when word 2 is the major and word 3 is "first" or "first-last" minors; "serial
// /dev/ttyS 4 64-95" gives driver "serial" with major 4 and minors 64 to 95.
std::vector<TerminalDriver> ParseTerminalDrivers(std::string_view table) {
    std::vector<TerminalDriver> drivers;
    ForEachLine(table, [&drivers](std::string_view line) {
        const std::vector<std::string_view> words = Words(line);
        if (words.size() < 4) return;
        TerminalDriver driver;
        if (!ParseNumber(words[2], kMostMajor, driver.major)) return;
        const std::string_view minors = words[3];
        const std::size_t dash = minors.find('-');
        // Without a dash, substr(0, npos) is the whole word, and the range is that single minor.
        if (!ParseNumber(minors.substr(0, dash), kMostMinor, driver.first_minor)) return;
        driver.last_minor = driver.first_minor;
        // "64-" fails here, because the empty text after the dash does not parse, and the line is
        // skipped.
        if (dash != std::string_view::npos &&
            !ParseNumber(minors.substr(dash + 1), kMostMinor, driver.last_minor)) {
            return;
        }
        if (driver.last_minor < driver.first_minor) return;
        driver.name = std::string(words[0].substr(0, kMostDriverNameLength));
        drivers.push_back(std::move(driver));
    });
    return drivers;
}

NodeVerdict JudgeNode(const struct stat &node, const DeviceTables &tables) {
    NodeVerdict verdict;
    // Each what completes a sentence that begins with the path, such as "<path> is a directory".
    if (S_ISREG(node.st_mode)) {
        verdict.what = "is a regular file";
    } else if (S_ISDIR(node.st_mode)) {
        verdict.what = "is a directory";
    } else if (S_ISFIFO(node.st_mode)) {
        verdict.what = "is a named pipe";
    } else if (S_ISSOCK(node.st_mode)) {
        verdict.what = "is a socket";
    } else if (S_ISBLK(node.st_mode)) {
        verdict.what = "is a block device " + DeviceNumberText(node, tables, true);
    } else if (S_ISCHR(node.st_mode)) {
        // A drivers table that could not be read counts as listing no driver.
        const std::vector<TerminalDriver> drivers =
            tables.terminal_drivers_error == 0 ? ParseTerminalDrivers(tables.terminal_drivers)
                                               : std::vector<TerminalDriver>{};
        const unsigned major_number = major(node.st_rdev);
        const unsigned minor_number = minor(node.st_rdev);
        // The first driver whose range holds the node's minor names it.
        for (const TerminalDriver &driver : drivers) {
            if (driver.major == major_number && driver.first_minor <= minor_number &&
                minor_number <= driver.last_minor) {
                verdict.terminal = true;
                verdict.what = "is a terminal (" + driver.name + ")";
                return verdict;
            }
        }
        // The result is undecided only when no driver is known, so that a character device cannot
        // be ruled out; it is still not a terminal.
        verdict.undecided = drivers.empty();
        verdict.what =
            "is a character device " + DeviceNumberText(node, tables, false) + ", not a terminal";
    } else {
        verdict.what = "is not a device node";
    }
    return verdict;
}

int OpenTerminalNode(const char *path, int flags, const DeviceTables &tables) {
    // O_PATH gives a handle on the node without opening the device itself, so judging it has no
    // effect on the device.
    const int node = open(path, O_PATH | O_CLOEXEC);
    if (node < 0) return -1;
    struct stat found {};
    if (fstat(node, &found) != 0) {
        // errno is saved because close may change it.
        const int error = errno;
        close(node);
        errno = error;
        return -1;
    }
    if (!JudgeNode(found, tables).terminal) {
        close(node);
        // ENOTTY is used for every refusal, including an undecided one.
        errno = ENOTTY;
        return -1;
    }
    // The descriptor's own entry names the node it was opened on, whatever has since become of
    // the path (a link pointed elsewhere, another node put in its place).
    char reopen_path[32];
    std::snprintf(reopen_path, sizeof reopen_path, "/proc/self/fd/%d", node);
    // Opening through the handle's own entry applies the caller's flags to the very node that was
    // judged.
    const int fd = open(reopen_path, flags);
    // errno is taken before close can change it.
    const int error = errno;
    close(node);
    if (fd < 0) {
        errno = error;
        return -1;
    }
    return MoveAboveStandardDescriptors(fd);
}

// This stats the path again and judges it afresh. Each message starts with a tab and three spaces
// and ends with a newline.
std::string ExplainNotATerminal(const std::string &node_path, const DeviceTables &tables) {
    // The printable form is only for the message; stat uses the path as given.
    const std::string path = PrintableText(node_path);
    struct stat node {};
    if (stat(node_path.c_str(), &node) != 0) {
        return "\t   Cannot open " + path + ": " + ErrorText(errno) + "\n";
    }
    const NodeVerdict verdict = JudgeNode(node, tables);
    // Undecided is checked before terminal, and an undecided device is never a terminal.
    if (verdict.undecided) {
        const std::string why =
            tables.terminal_drivers_error != 0
                ? "cannot be read (" + ErrorText(tables.terminal_drivers_error) + ")"
                : "lists no terminal driver";
        return "\t   Cannot tell whether " + path + " is a serial port: the kernel's list of " +
               "terminal drivers (" + kTerminalDriversFile + ") " + why + ". It was not opened.\n";
    }
    if (verdict.terminal) {
        // Judged otherwise when it was to be opened: the node changed in between.
        return "\t   Not a serial port: " + path + " was not a terminal when it was opened. " +
               "Search again.\n";
    }
    // For example, "Not a serial port: /x is a regular file. It was not opened."
    return "\t   Not a serial port: " + path + " " + verdict.what + ". It was not opened.\n";
}

}  // namespace tornelvox
