# Precompiled headers for the window's sources and tests: Qt's headers are most of what such a
# source costs to compile, and parsing them once per target takes about 40 % off each (measured on
# a window test under AddressSanitizer). The other sources gain nothing from them: their time goes
# to generating code, and a test source with the test framework and the JSON library precompiled
# compiled no faster than without.
#
# A build whose objects a compiler cache shares with another build folder turns them off with
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON: GCC writes a precompiled header differently each time,
# so an object compiled with one is never found in the cache again. Such a build also shows a
# source that forgets an include the precompiled header would have given it.

set(tornelvox_standard_headers
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstring> <functional>
  <memory> <mutex> <optional> <span> <string> <string_view> <thread> <utility> <vector>)

# tornelvox_precompile(TARGET [HEADER...]): the standard headers above and the ones named.
#
# Through a precompiled header GCC 12 no longer sees that the standard library's own code is a
# system header's, and warns of out-of-bounds copies inside std::string that a plain build does
# not report (the false reports -O3 gives too, see CMakeLists.txt). Such a target leaves those
# warnings to the builds without precompiled headers, which keep them and fail on them.
function(tornelvox_precompile target)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${tornelvox_standard_headers} ${ARGN})
  set(false_reports -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)
  target_compile_options(${target} PRIVATE "$<$<CXX_COMPILER_ID:GNU>:${false_reports}>")
endfunction()
