# oskeltra_gtest_batches(<target> TEST_PREFIX <prefix> [SHARDS <n>] [PROPERTIES <name> <value>...])
#
# Registers a GoogleTest binary as <n> ctest tests, each one GoogleTest shard of the binary
# in one process, where gtest_discover_tests starts a process per test. For binaries whose
# tests need no process of their own (fakes, offscreen widgets, their own threads and
# loopback servers): starting the process costs more than most of their tests do (the model
# tests: 0.4 s in one process, 37 s in one process each), far more under the sanitizers.
# The shards keep a run on many cores parallel. Takes gtest_discover_tests' arguments and
# ignores the ones about discovery, so a call changes from one to the other by its name.
# The tests are <prefix>Shard<i>of<n> (<prefix>All for one); a shard's output names every
# test it ran.
function(oskeltra_gtest_batches target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_PRETTY_TYPES;NO_PRETTY_VALUES"
    "TEST_PREFIX;SHARDS;DISCOVERY_MODE;DISCOVERY_TIMEOUT;WORKING_DIRECTORY" "PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "oskeltra_gtest_batches: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_SHARDS)
    set(arg_SHARDS 1)
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  foreach(shard RANGE 1 ${arg_SHARDS})
    math(EXPR index "${shard} - 1")
    if(arg_SHARDS EQUAL 1)
      set(name "${arg_TEST_PREFIX}All")
    else()
      set(name "${arg_TEST_PREFIX}Shard${shard}of${arg_SHARDS}")
    endif()
    add_test(NAME ${name} COMMAND ${target} WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
    if(arg_PROPERTIES)
      set_tests_properties(${name} PROPERTIES ${arg_PROPERTIES})
    endif()
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
      GTEST_TOTAL_SHARDS=${arg_SHARDS} GTEST_SHARD_INDEX=${index})
    # A time-out given for one test is too short for many; a sanitizer build on two cores
    # stays well inside this one.
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  endforeach()
endfunction()
