/*
 * Both paths come from the TORNELVOX_PATH and EMULATOR_PATH compile-time macros.
 */
#include "tests/cli/program_paths.h"

namespace tornelvox::test {

const char *const kTornelvoxPath = TORNELVOX_PATH;
const char *const kEmulatorPath = EMULATOR_PATH;

}  // namespace tornelvox::test
