# Build helpers shared by every directory.
#
# Discovery: a directory with a CMakeLists.txt is added and owns everything below it
# (it calls pellora_discover() itself if it has children of its own); a directory
# without one is searched further.

function(pellora_discover dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  list(SORT children CASE INSENSITIVE)
  foreach(child IN LISTS children)
    set(path ${dir}/${child})
    if(NOT IS_DIRECTORY ${path})
      continue()
    endif()
    if(EXISTS ${path}/CMakeLists.txt)
      add_subdirectory(${path})
    else()
      pellora_discover(${path})
    endif()
  endforeach()
endfunction()

# Shorthand for discovering the children of the current source directory.
macro(pellora_discover_here)
  pellora_discover(${CMAKE_CURRENT_SOURCE_DIR})
endmacro()

# pellora_ship(<target>...): a library or program the main job and its users run. The target
# `shipped` builds them all and nothing else (no tests, benchmarks or fuzz harnesses).
function(pellora_ship)
  if(NOT CMAKE_CURRENT_SOURCE_DIR MATCHES "^${CMAKE_SOURCE_DIR}/(tests|bench|fuzz)(/|$)")
    set_property(GLOBAL APPEND PROPERTY PELLORA_SHIPPED ${ARGN})
  endif()
endfunction()

# pellora_dll(NAME <8.3 name> SOURCES ... [LINKS ...] [INCLUDES ...])
# A deliverable library: bin/NAME.DLL, RUNPATH $ORIGIN. Its symbols are hidden: only what
# its public header marks KQ_EXPORT (kq/kqexport.h) is among its dynamic symbols.
function(pellora_dll)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LINKS;INCLUDES;PUBLIC_INCLUDES" ${ARGN})
  add_library(${A_NAME} SHARED ${A_SOURCES})
  pellora_ship(${A_NAME})
  set_target_properties(${A_NAME} PROPERTIES
    PREFIX "" SUFFIX ".DLL" OUTPUT_NAME ${A_NAME}
    BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN"
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(A_LINKS)
    target_link_libraries(${A_NAME} PRIVATE ${A_LINKS})
  endif()
  if(A_INCLUDES)
    target_include_directories(${A_NAME} PRIVATE ${A_INCLUDES})
  endif()
  if(A_PUBLIC_INCLUDES)
    target_include_directories(${A_NAME} PUBLIC ${A_PUBLIC_INCLUDES})
  endif()
  # Every display engine offers a DEPROC of that one name: each binds its own, never the
  # DEPROC of an engine a program loaded first.
  if(A_NAME MATCHES "^KQDE")
    target_link_options(${A_NAME} PRIVATE -Wl,-Bsymbolic-functions)
  endif()
endfunction()

# pellora_program(NAME <name> SOURCES ... [LINKS ...])
# A program in bin/ that finds the libraries beside it.
function(pellora_program)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LINKS;INCLUDES" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  pellora_ship(${A_NAME})
  set_target_properties(${A_NAME} PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
  # the same leak suppressions for outside libraries as the tests, so a sanitizer run of a
  # tool reports only our own leaks
  if(SANITIZE MATCHES "address")
    target_sources(${A_NAME} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/lsan_suppressions.cpp)
  endif()
  if(A_LINKS)
    target_link_libraries(${A_NAME} PRIVATE ${A_LINKS})
  endif()
  if(A_INCLUDES)
    target_include_directories(${A_NAME} PRIVATE ${A_INCLUDES})
  endif()
endfunction()

# This directory: sources the helpers add to targets live here.
set(PELLORA_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# pellora_test(NAME <exe> PREFIX <ctest prefix, e.g. podb.> SOURCES ... [LINKS ...] [PROPERTIES ...])
# A GoogleTest executable in tests/ (not bin/); every TEST becomes a ctest case named
# PREFIX + Suite.Case.
function(pellora_test)
  cmake_parse_arguments(A "" "NAME;PREFIX" "SOURCES;LINKS;INCLUDES;PROPERTIES" ${ARGN})
  if(NOT PELLORA_TESTS)
    return()
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  if(SANITIZE MATCHES "address")
    target_sources(${A_NAME} PRIVATE ${PELLORA_CMAKE_DIR}/lsan_suppressions.cpp)
  endif()
  set_target_properties(${A_NAME} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    BUILD_RPATH "${PELLORA_BIN_DIR}")
  target_link_libraries(${A_NAME} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${A_LINKS})
  if(A_INCLUDES)
    target_include_directories(${A_NAME} PRIVATE ${A_INCLUDES})
  endif()
  gtest_discover_tests(${A_NAME}
    TEST_PREFIX "${A_PREFIX}"
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    DISCOVERY_TIMEOUT 60
    # the tests keep their font caches in the build tree, not in the user's cache directory
    PROPERTIES ENVIRONMENT "PELLORA_BIN=${PELLORA_BIN_DIR}"
               ENVIRONMENT_MODIFICATION "XDG_CACHE_HOME=set:${CMAKE_BINARY_DIR}/tests/cache" ${A_PROPERTIES})
endfunction()

# Called at the end of a directory's list file: its tests keep their font caches in the build
# tree, not in the user's cache directory.
function(pellora_test_environment)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(t IN LISTS tests)
    set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT_MODIFICATION "XDG_CACHE_HOME=set:${CMAKE_BINARY_DIR}/tests/cache")
  endforeach()
endfunction()

# pellora_bench(NAME <exe> SOURCES ... [LINKS ...])
# A Google Benchmark executable in bench/ of the build tree; not run by ctest.
function(pellora_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LINKS;INCLUDES" ${ARGN})
  if(NOT PELLORA_BENCH)
    return()
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  set_target_properties(${A_NAME} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench
    BUILD_RPATH "${PELLORA_BIN_DIR}")
  target_link_libraries(${A_NAME} PRIVATE benchmark::benchmark ${A_LINKS})
  if(A_INCLUDES)
    target_include_directories(${A_NAME} PRIVATE ${A_INCLUDES})
  endif()
endfunction()

# pellora_fuzzer(NAME <harness> PREFIX <ctest prefix> SOURCES ... [LINKS ...] [CORPUS dir])
# A harness defining LLVMFuzzerTestOneInput. With PELLORA_LIBFUZZER it links libFuzzer;
# otherwise a small standalone driver replays the corpus and random mutations of it.
# Either way ctest runs it for PELLORA_FUZZ_SECONDS under the label "fuzz".
function(pellora_fuzzer)
  cmake_parse_arguments(A "" "NAME;PREFIX;CORPUS" "SOURCES;LINKS;INCLUDES" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  set_target_properties(${A_NAME} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
    BUILD_RPATH "${PELLORA_BIN_DIR}")
  target_link_libraries(${A_NAME} PRIVATE ${A_LINKS})
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/driver ${A_INCLUDES})
  # the printer drivers lie beside the libraries, so a harness prints through a real driver
  add_dependencies(${A_NAME} drv_PSCRIPT drv_HPPCL)
  add_dependencies(fuzzers ${A_NAME})
  set(corpus_args)
  set(work ${CMAKE_BINARY_DIR}/fuzz/${A_NAME}.corpus)
  if(A_CORPUS)
    set(corpus_args ${A_CORPUS})
  endif()
  if(PELLORA_LIBFUZZER)
    target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
    target_sources(${A_NAME} PRIVATE ${PELLORA_CMAKE_DIR}/lsan_suppressions.cpp)
    # Leaks are not looked for (libFuzzer would run an input again to count its allocations),
    # and the plain schedule is used: the entropic one's bookkeeping costs the slow harnesses
    # (a view window per input) up to two thirds of their inputs, for no more coverage.
    # An UndefinedBehaviorSanitizer report ends the run as a failure, as an ASan one does.
    add_test(NAME ${A_PREFIX}fuzz
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
              $<TARGET_FILE:${A_NAME}> -max_total_time=${PELLORA_FUZZ_SECONDS} -seed=${PELLORA_FUZZ_SEED} -timeout=10
              -rss_limit_mb=2048 -detect_leaks=0 -entropic=0 -print_final_stats=1 ${work} ${corpus_args})
    set_tests_properties(${A_PREFIX}fuzz PROPERTIES FIXTURES_REQUIRED ${A_NAME}.dir)
    add_test(NAME ${A_PREFIX}fuzz.setup COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
    set_tests_properties(${A_PREFIX}fuzz.setup PROPERTIES FIXTURES_SETUP ${A_NAME}.dir LABELS fuzz)
  else()
    target_sources(${A_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/driver/standalone.cpp)
    add_test(NAME ${A_PREFIX}fuzz
      COMMAND $<TARGET_FILE:${A_NAME}> --seconds=${PELLORA_FUZZ_SECONDS} --seed=${PELLORA_FUZZ_SEED} ${corpus_args})
  endif()
  set_tests_properties(${A_PREFIX}fuzz PROPERTIES LABELS fuzz TIMEOUT 600
    ENVIRONMENT_MODIFICATION "XDG_CACHE_HOME=set:${CMAKE_BINARY_DIR}/tests/cache")
endfunction()

# pellora_filter(NAME KQVSXXX SOURCES ... [LINKS ...] [OUTPUT_DIRECTORY dir])
# A stream filter: the filter shell (viewer/filters/shell) plus a reader, as NAME.DLL.
# OUTPUT_DIRECTORY puts it elsewhere than bin/ (test filters).
function(pellora_filter)
  cmake_parse_arguments(A "" "NAME;OUTPUT_DIRECTORY" "SOURCES;LINKS" ${ARGN})
  pellora_dll(NAME ${A_NAME} SOURCES ${A_SOURCES} LINKS vwshell ${A_LINKS})
  if(A_OUTPUT_DIRECTORY)
    set_target_properties(${A_NAME} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${A_OUTPUT_DIRECTORY}
      BUILD_RPATH "${PELLORA_BIN_DIR}")
  endif()
endfunction()
