// Where the build put the programs the command line's tests run. Only program_paths.cpp carries
// the build folder in its flags, so that the other test sources compile alike in every build
// folder (a compiler cache then shares them between builds).
#pragma once

namespace tornelvox::test {

extern const char *const kTornelvoxPath;  // the command-line program
extern const char *const kEmulatorPath;   // the adapter emulator

}  // namespace tornelvox::test
