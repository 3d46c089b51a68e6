# Helpers that every module, test and tool of the project is declared with.
#
#   velmio_module(NAME SOURCES a.cpp b.cpp DEPS other_module PkgConfig::X)
#     makes the static library velmio_<NAME> of core/src/<NAME>/; its headers are included as
#     "<NAME>/header.h" from core/src.
#   velmio_test(NAME SOURCES x_test.cpp DEPS velmio_<module> ... [LABELS peer] [ENV K=V])
#     makes the GoogleTest executable NAME, registered with CTest as one test.
#
# Each module has its own library so that a module can be built and tested alone.

find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)

function(velmio_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(velmio_${name} STATIC ${M_SOURCES})
  target_include_directories(velmio_${name} PUBLIC ${PROJECT_SOURCE_DIR}/core/src)
  target_compile_options(velmio_${name} PRIVATE ${VELMIO_WARNINGS})
  target_link_libraries(velmio_${name} PUBLIC ${M_DEPS})
endfunction()

function(velmio_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/core/tests)
  target_compile_options(${name} PRIVATE ${VELMIO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  target_compile_definitions(${name} PRIVATE
      VELMIO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VELMIO_TEST_DATA="${PROJECT_SOURCE_DIR}/core/tests/data")
  # One CTest entry per executable: suites that start a real peer (Dovecot, a keyring) start it
  # once per executable, not once per test.
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}" ENVIRONMENT "${T_ENV}")
endfunction()

# velmio_fuzz(NAME SOURCE x_fuzz.cpp DEPS libs... SEEDS dirs...)
#   makes NAME_fuzz_replay (the fuzz target with a small main that replays files, run by CTest
#   over the seed folders under the sanitizers) and, when VELMIO_FUZZ is on (clang), the real
#   libFuzzer binary NAME_fuzz that scripts/fuzz runs.
function(velmio_fuzz name)
  cmake_parse_arguments(F "" "SOURCE" "DEPS;SEEDS" ${ARGN})
  add_executable(${name}_fuzz_replay ${F_SOURCE} ${PROJECT_SOURCE_DIR}/core/fuzz/replay_main.cpp)
  target_compile_options(${name}_fuzz_replay PRIVATE ${VELMIO_WARNINGS})
  target_link_libraries(${name}_fuzz_replay PRIVATE ${F_DEPS})
  add_test(NAME ${name}_fuzz_replay COMMAND ${name}_fuzz_replay ${F_SEEDS})
  if(VELMIO_FUZZ)
    add_executable(${name}_fuzz ${F_SOURCE})
    target_link_libraries(${name}_fuzz PRIVATE ${F_DEPS})
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()
