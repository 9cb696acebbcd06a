// The window program's own options, read before Qt starts, so that --help, --version and a wrong
// option end the program without a window (and without a display):
//
//   tornelvox-utility [--emulated[=VERSION]] [--full-speed] [Qt's options]
//   tornelvox-utility --help | --version
//
//   --emulated[=VERSION]  starts the emulated adapter inside the program, at firmware VERSION
//                         (hexadecimal, with or without 0x; default 0x302, so that an update is
//                         offered)
//   --full-speed          the emulated adapter answers at once instead of at the line rate
//
// Qt's standard options (-platform, -style, -display, ...) are left to Qt; any other argument is
// refused.
#pragma once

#include <cstdint>
#include <string>

namespace tornelvox {

// Version the demo's emulated adapter runs unless told otherwise: older than the built-in image,
// so that Check offers the Update.
inline constexpr std::uint32_t kDemoAdapterVersion = 0x302;

struct DemoOptions {
    bool emulated = false;                        // --emulated given: the demo mode runs
    std::uint32_t version = kDemoAdapterVersion;  // its adapter's firmware version
    bool full_speed = false;                      // no line-rate pacing
};

struct DemoOptionsRead {
    DemoOptions options;
    std::string error;  // not empty: the options are wrong, in words; the program ends with 2
    std::string shown;  // not empty: the help or the version, for stdout; the program ends with 0
};

// Reads the window program's options from its whole command line, Qt's own passed over. The demo
// mode runs only with "--emulated" or "--emulated=VERSION"; "--full-speed" alone changes nothing.
DemoOptionsRead ReadDemoOptions(int argc, char **argv);

}  // namespace tornelvox
