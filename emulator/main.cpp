// tornelvox-emulator: plays a Tornelvox adapter on a pseudo-terminal until SIGINT or SIGTERM.
// Prints the slave's path (and the link's) and serves; the link is removed on exit.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/emulated_adapter.h"
#include "emulator/frame_catalogue.h"
#include "serial/version_argument.h"

namespace {

constexpr const char *kDescription =
    "tornelvox-emulator " TORNELVOX_PROGRAM_VERSION
    " (of the Tornelvox Utility)\n\n"
    "Plays a Tornelvox adapter on a pseudo-terminal, for tests and for trying the utility without "
    "an adapter. Prints the pseudo-terminal's path (and the link's, with --link), then serves "
    "until SIGINT or SIGTERM.";

// Shown after the option list in the help; the raw string keeps its line breaks as they are
// written here.
constexpr const char *kFooter =
    R"(Versions are hexadecimal as the adapter reports them, with or without 0x, at most three
significant digits: 603, 0x603 and 0603 are all "603". --version is the firmware the adapter
plays, not this program's version, which is named above.

Examples:
  tornelvox-emulator --link /tmp/dev/cu.usbserial-EMU
  tornelvox --device-dir /tmp/dev update --yes)";

// Gives a version as the help's default text, in upper case with at least three digits: 1539
// becomes "0x603". The 16 bytes hold any 32-bit value, since "0x", eight digits and the terminator
// take 11.
std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%03X", static_cast<unsigned>(value));
    return text;
}

// Takes a firmware version in hexadecimal and hands the option its number.
CLI::Validator FirmwareVersion() {
    // Used as a transform, so the text is rewritten before CLI11 converts it into the option's
    // number. For "0603", which the footer says means 603, the text becomes "1539" and then
    // converts plainly. A non-empty return is the error CLI11 reports for the option.
    return CLI::Validator(
        [](std::string &text) {
            const auto version = tornelvox::ReadFirmwareVersion(text);
            if (!version) return tornelvox::FirmwareVersionError(text);
            text = std::to_string(*version);
            return std::string();
        },
        "", "FIRMWARE_VERSION");
}

}  // namespace

// The command line's errors are answered below; anything else ends the emulator through
// std::terminate, which its tests see as a failure.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char **argv) {
    tornelvox::emulator::AdapterConfig config;
    std::string link;
    bool no_name_page = false;
    bool real = false;
    bool unplug_while_writing = false;
    bool wrong_check_value = false;
    int unwritten_page = -1;
    std::vector<int> silent_settings;

    CLI::App app(kDescription, "tornelvox-emulator");
    app.footer(kFooter);
    // The field holds a number, so default_str supplies the hex text for the help; capturing the
    // default would show it in decimal.
    app.add_option("--version", config.version, "Firmware version the adapter runs at start")
        ->default_str(Hex(config.version))
        ->transform(FirmwareVersion())
        ->type_name("VERSION");
    app.add_option("--after-update", config.version_after_update,
                   "Version it runs after a successful update")
        ->default_str(Hex(config.version_after_update))
        ->transform(FirmwareVersion())
        ->type_name("VERSION");
    app.add_option("--link", link, "Also link the pseudo-terminal here (removed on exit)");
    // capture_default_str shows the config's starting value in the help; values outside the range
    // are refused at parse time.
    app.add_option("--baud", config.line_baud,
                   "Pace replies as a line at this rate would (10 bits a byte); 0 is unpaced")
        ->capture_default_str()
        ->check(CLI::Range(0, 10000000));
    app.add_option("--erase-step-ms", config.erase_delay_ms,
                   "Time the adapter takes for each erase step before it replies")
        ->capture_default_str()
        ->check(CLI::Range(0, 60000));
    app.add_option("--verify-ms", config.verify_delay_ms,
                   "Time the adapter takes to compute the check value before it replies")
        ->capture_default_str()
        ->check(CLI::Range(0, 60000));
    app.add_flag("--strange-line-mode", config.strange_line_mode,
                 "Leave the line with translation, parity and flow control on, as a careless "
                 "other program might, instead of raw");
    app.add_flag("--never-reads", config.never_reads,
                 "Never take input from the line, like a device whose buffer is full");
    app.add_flag("--no-name-page", no_name_page,
                 "Start without a name page (no Bluetooth address), as after an update that "
                 "never finished");
    app.add_flag("--boot-loader-silent", config.boot_loader_never_answers,
                 "The boot loader never answers: the version reads, every update fails");
    app.add_flag("--unplug-while-writing", unplug_while_writing,
                 "The adapter is unplugged when the 20th image page of an update arrives");
    app.add_flag("--wrong-check-value", wrong_check_value,
                 "Report a check value that differs from the image's after every update");
    // Stays -1 when the option is not given; the range check applies only to a value that is
    // given.
    app.add_option("--unwritten-page", unwritten_page,
                   "Answer the first write of this image page as done but leave the page "
                   "unwritten, as a flash that lost the write would")
        ->check(CLI::Range(0, 252));
    // Each repetition adds one code to the vector; a code given twice stays twice.
    app.add_option("--silent-setting", silent_settings,
                   "Never answer a read of the setting with this option code (repeatable); "
                   "its writes are still answered")
        ->check(CLI::Range(1, 18));
    app.add_flag("--real", real,
                 "Play a real adapter: no emulator marker in the version reply, so a build "
                 "without the vendor's image refuses to update it");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        // CLI11 gives 0 for a help request, so help ends with 0. Every parse error ends with 2,
        // whatever code CLI11 chose.
        const int shown = app.exit(error);  // prints the help, or the error and a hint
        return shown == 0 ? 0 : 2;
    }
    // The command line's flags say what is absent, while the config says what is present, so both
    // are inverted here.
    config.name_page_stored = !no_name_page;
    config.identifies_as_emulator = !real;

    // Block the stop signals before the serving thread starts, so that only sigwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Threads inherit the creating thread's signal mask. A signal left unblocked would take its
    // default action and end the process without reaching Stop below.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    tornelvox::emulator::EmulatedAdapter adapter(config);
    // Faults can be added only once the adapter is running, so a start that fails ends the program
    // before any of them are added.
    if (!adapter.Start()) {
        std::fprintf(stderr, "tornelvox-emulator: cannot create a pseudo-terminal\n");
        return 1;
    }
    if (unplug_while_writing) {
        // With skip 19, the fault is meant to meet the 20th image page, as the flag's help states.
        adapter.AddFault({.code = tornelvox::emulator::kCodeWriteImagePage,
                          .kind = tornelvox::emulator::FaultKind::kUnplug,
                          .skip = 19});
    }
    if (wrong_check_value) {
        adapter.AddFault({.code = tornelvox::emulator::kCodeVerify,
                          .kind = tornelvox::emulator::FaultKind::kWrongCheckValue,
                          .times = tornelvox::emulator::kAlways});
    }
    // A negative value means the option was not given, because page numbers start at 0.
    if (unwritten_page >= 0) {
        adapter.AddFault({.code = tornelvox::emulator::kCodeWriteImagePage,
                          .kind = tornelvox::emulator::FaultKind::kUnwrittenPage,
                          .page = unwritten_page});
    }
    // One silence fault per listed option code; reads of other settings are still answered.
    for (const int option : silent_settings) {
        adapter.AddFault({.code = tornelvox::emulator::kCodeReadSetting,
                          .kind = tornelvox::emulator::FaultKind::kSilence,
                          .option = option,
                          .times = tornelvox::emulator::kAlways});
    }
    // The device path always comes first on its own line, so a reader of the output can take the
    // first line as the pseudo-terminal.
    std::printf("%s\n", adapter.DevicePath().c_str());
    if (!link.empty()) {
        if (!adapter.LinkAt(link)) {
            char reason[256];
            std::fprintf(stderr, "tornelvox-emulator: cannot link %s: %s\n", link.c_str(),
                         strerror_r(errno, reason, sizeof reason));
            return 1;
        }
        std::printf("%s\n", link.c_str());
    }
    // Output sent to a pipe is buffered, so without this flush the paths could stay unsent while
    // the main thread waits in sigwait.
    std::fflush(stdout);

    int received = 0;
    // Returns when either signal is pending. Which one arrived does not matter: both lead to Stop
    // and exit code 0.
    sigwait(&stop_signals, &received);
    adapter.Stop();
    return 0;
}
