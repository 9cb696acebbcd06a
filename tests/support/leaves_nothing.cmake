# Runs a test program in a temporary folder of its own (TMPDIR) and fails when the program fails
# or leaves anything there. Takes PROGRAM and FILTER (a --gtest_filter).
string(RANDOM LENGTH 6 ALPHABET abcdefghijklmnopqrstuvwxyz0123456789 name)
set(folder /tmp/tvx-left-${name})
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${folder} ${PROGRAM}
                        --gtest_filter=${FILTER}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(GLOB_RECURSE left LIST_DIRECTORIES true ${folder}/*)
file(GLOB hidden LIST_DIRECTORIES true ${folder}/.*)
list(APPEND left ${hidden})
file(REMOVE_RECURSE ${folder})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_filter=${FILTER} failed (${status}):\n${output}")
endif()
if(left)
  list(JOIN left "\n  " listed)
  message(FATAL_ERROR "left behind in the temporary folder:\n  ${listed}")
endif()
