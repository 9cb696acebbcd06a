#include "ui/demo_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

#include "firmware/firmware_update.h"
#include "serial/outside_text.h"
#include "serial/version_argument.h"

namespace tornelvox {

namespace {

// Qt's standard options (QApplication's and QGuiApplication's, the X11 ones included), which Qt
// takes out of the command line itself. Qt takes each with one dash or two.
constexpr std::array<std::string_view, 15> kQtOptionsWithValue = {
    "-style", "-stylesheet", "-platform", "-platformpluginpath", "-platformtheme", "-plugin",
    "-qwindowgeometry", "-qwindowicon", "-qwindowtitle", "-session",
    // X11's
    "-display", "-geometry", "-title", "-icon", "-name"};
// Those Qt takes only as "-name=value".
constexpr std::array<std::string_view, 5> kQtOptionsJoined = {
    "-style", "-stylesheet", "-qmljsdebugger", "-dialogs", "-fontengine"};
constexpr std::array<std::string_view, 5> kQtFlags = {"-reverse", "-widgetcount", "-nograb",
                                                      "-dograb", "-testability"};

template <std::size_t N>
bool OneOf(std::string_view name, const std::array<std::string_view, N> &names) {
    for (const std::string_view known : names) {
        if (name == known) return true;
    }
    return false;
}

// The arguments with Qt's own options (and their values) taken out.
std::vector<std::string> WithoutQtOptions(int argc, char **argv) {
    std::vector<std::string> left;
    for (int i = 1; i < argc; ++i) {
        std::string_view name = argv[i];
        if (name == "--") {  // what follows is no option at all
            for (; i < argc; ++i) left.emplace_back(argv[i]);
            break;
        }
        if (name.substr(0, 2) == "--") name.remove_prefix(1);
        const std::size_t equals = name.find('=');
        if (equals != std::string_view::npos && OneOf(name.substr(0, equals), kQtOptionsJoined)) {
            continue;
        }
        if (OneOf(name, kQtFlags)) continue;
        if (OneOf(name, kQtOptionsWithValue) && i + 1 < argc) {
            ++i;  // its value
            continue;
        }
        left.emplace_back(argv[i]);
    }
    return left;
}

// Takes a firmware version in hexadecimal and hands the option its number.
CLI::Validator FirmwareVersion() {
    return CLI::Validator(
        [](std::string &text) {
            const auto version = ReadFirmwareVersion(text);
            if (!version) return FirmwareVersionError(text);
            text = std::to_string(*version);
            return std::string();
        },
        "", "FIRMWARE_VERSION");
}

std::string VersionText() {
    char text[96];
    std::snprintf(text, sizeof text, "tornelvox-utility %s (firmware image %X.%02X)", Ver_Num,
                  static_cast<unsigned>(VerNum) >> 8, static_cast<unsigned>(VerNum) & 0xFF);
    return std::string(text) + "\n";
}

constexpr const char *kFooter =
    R"(VERSION is hexadecimal as the adapter reports it, with or without 0x, at most three
significant digits: 302, 0x302 and 0302 are all "302".

Qt's standard options (-platform, -style, -display, -geometry, -reverse, ...) are taken as
well; see qt6options(7) or Qt's QApplication documentation.)";

}  // namespace

DemoOptionsRead ReadDemoOptions(int argc, char **argv) {
    DemoOptionsRead read;
    std::vector<std::string> arguments = WithoutQtOptions(argc, argv);

    CLI::App app(
        "The Tornelvox Utility: checks, updates and sets up a Tornelvox adapter, in a "
        "window.",
        "tornelvox-utility");
    app.footer(kFooter);
    bool version = false;
    app.add_flag("--version", version, "Print the program's version and end");
    CLI::Option *emulated =
        app.add_option("--emulated", read.options.version,
                       "Start the emulated adapter inside the program, at this firmware version "
                       "(default 0x302, so that an update is offered)")
            ->expected(0, 1)
            ->default_str("0x302")  // what "--emulated" without a version runs
            ->option_text("[=VERSION]")
            ->transform(FirmwareVersion());
    app.add_flag("--full-speed", read.options.full_speed,
                 "The emulated adapter answers at once instead of at the line rate");
    // The help wins over every other argument, a wrong one too; the parse would refuse that
    // first. Whatever follows "--" is no option.
    const auto end = std::find(arguments.begin(), arguments.end(), "--");
    if (std::find_if(arguments.begin(), end, [](const std::string &argument) {
            return argument == "-h" || argument == "--help";
        }) != end) {
        read.shown = app.help();
        return read;
    }
    // The parse would take "--emulated=" for "--emulated" and run the default version.
    if (std::find(arguments.begin(), end, "--emulated=") != end) {
        read.error = "--emulated: " + FirmwareVersionError("") + " (see --help)";
        return read;
    }
    std::reverse(arguments.begin(), arguments.end());  // CLI11 takes them last first
    try {
        app.parse(arguments);
    } catch (const CLI::ParseError &error) {
        read.options = DemoOptions{};
        // The message repeats what was typed: no control character of it reaches the terminal.
        read.error = PrintableText(error.what()) + " (see --help)";
        return read;
    }
    if (version) {
        read.shown = VersionText();
        return read;
    }
    read.options.emulated = emulated->count() > 0;
    if (!read.options.emulated) read.options.full_speed = false;
    return read;
}

}  // namespace tornelvox
