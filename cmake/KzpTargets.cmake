# Target helpers shared by every folder.
#
#   kzp_add_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#       Static library of our own code: warnings are errors, include paths
#       are relative to the repository root (and the generated-code root).
#   kzp_add_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [RESOURCE_LOCK ...])
#       GoogleTest executable; every case is registered with CTest. Cases that
#       need a machine-wide resource no test can choose (a fixed port of the
#       product's) name it in RESOURCE_LOCK, and CTest runs them one at a time.
#       In the ThreadSanitizer tree (KZP_TSAN) only tests under one of
#       KZP_TSAN_FOLDERS are registered with CTest; they carry the label
#       "tsan" (in place of unit or e2e) and are built by the target
#       kzp_tsan_tests. The other test and fuzz executables stay targets
#       there, outside "all", with no CTest case.
#   kzp_add_fuzz(<name> SOURCES ... [DEPS ...] [RUNS n])
#       Fuzz target (LLVMFuzzerTestOneInput) with its seed corpus in
#       corpus/<name>/ beside it. With KZP_LIBFUZZER (the clang sanitizer
#       tree) it links libFuzzer and its CTest case fuzzes KZP_FUZZ_RUNS
#       runs from the seeds (new inputs go to the build tree) and fails
#       when libFuzzer turns its per-input leak check off; otherwise it
#       links a bounded driver that runs the seeds and a fixed number (RUNS)
#       of generated inputs. Every target is listed in
#       <build>/fuzz_targets.txt for scripts/fuzz.
#   kzp_fuzz_leak_guard_check(<name> SOURCES ...)
#       With KZP_LIBFUZZER only: builds SOURCES, a planted fuzz target that
#       keeps every input, into <name> (not listed in fuzz_targets.txt),
#       and CTest case <name> runs it exactly as a fuzz target's case runs;
#       it passes only when libFuzzer turned its leak check off in that run,
#       which fails every real target's case.
#   kzp_fuzz_seeds_check(<name> PLANT <target>)
#       CTest case <name>, added after every fuzz target: each target of
#       fuzz_targets.txt has a file in its corpus/<target>/, and each
#       corpus/<target>/ folder of the tree belongs to a listed target, see
#       check_fuzz_seeds.py. A second case, <name>_catches_missing_seeds,
#       plants a target without seeds and must see it refused.
#   kzp_add_bench(<name> SOURCES ... [DEPS ...])
#       Google Benchmark executable (not run by CTest).
#   kzp_layering_check(<name> [DIR <folder>] STACK <folder>... PLANT <file>=<include>)
#       CTest case <name>: no header or library source under DIR (the
#       current source folder unless given) includes one of a higher folder
#       of STACK (lowest first, relative to DIR; "." is DIR's own files), see
#       check_layering.py. A second case, <name>_catches_upward_include,
#       plants the include PLANT (a file relative to the repository root and
#       the header it includes) and must see it refused.

set(KZP_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)
if(KZP_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC's flow analysis reports false "maybe uninitialized" warnings inside
  # the standard library (std::regex, std::function) once the sanitizers
  # instrument the code; the release build keeps the warning.
  list(APPEND KZP_WARNINGS -Wno-maybe-uninitialized)
endif()
# A count of runs, not a time. When an input's call allocated more than it
# freed, libFuzzer calls it again and, when that call keeps memory too, has
# LeakSanitizer look for leaks. A target that keeps memory from input to
# input (in a static container) has nearly every input looked at this way,
# and after a thousand looks libFuzzer gives the per-input check up and says
# so, which fails the case. The looks are slow (tens of milliseconds each on
# a busy machine): within a fixed time too few of them were made and the
# case passed. 10000 runs reach the thousandth look for a target that keeps
# memory on one input in eight or more, however long they take; a target
# that keeps none runs them in seconds.
set(KZP_FUZZ_RUNS 10000 CACHE STRING "How many runs each fuzz target makes as a CTest case with libFuzzer")
set(KZP_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzz_targets.txt)
file(WRITE ${KZP_FUZZ_LIST} "")
set(KZP_GEN_DIR ${CMAKE_BINARY_DIR}/gen)

function(_kzp_common target)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${KZP_GEN_DIR})
  target_compile_options(${target} PRIVATE ${KZP_WARNINGS})
endfunction()

function(kzp_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  _kzp_common(${name})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# Whether the current folder lies under one of KZP_TSAN_FOLDERS.
function(_kzp_in_tsan_folders out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(${out} FALSE PARENT_SCOPE)
  foreach(folder IN LISTS KZP_TSAN_FOLDERS)
    if(rel STREQUAL folder OR rel MATCHES "^${folder}/")
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

function(kzp_add_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS;RESOURCE_LOCK" ${ARGN})
  set(threaded TRUE)
  if(KZP_TSAN)
    _kzp_in_tsan_folders(threaded)
  endif()
  if(threaded)
    add_executable(${name} ${A_SOURCES})
  else()
    add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
  endif()
  _kzp_common(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT threaded)
    return()
  endif()
  if(KZP_TSAN)
    set_property(GLOBAL APPEND PROPERTY KZP_TSAN_TESTS ${name})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # End-to-end tests carry only their own label, so the sanitizer job (which
  # runs "unit") leaves them out. The list separator must survive the
  # property pass-through of gtest_discover_tests.
  if(A_LABELS)
    set(labels ${A_LABELS})
  else()
    set(labels unit)
  endif()
  if(KZP_TSAN)
    # The one label of the ThreadSanitizer tree (a second label would not
    # survive the discovery's property pass-through).
    set(labels tsan)
  endif()
  string(REPLACE ";" "\\;" labels "${labels}")
  set(locks)
  if(A_RESOURCE_LOCK)
    string(REPLACE ";" "\\;" lock_list "${A_RESOURCE_LOCK}")
    set(locks RESOURCE_LOCK "${lock_list}")
  endif()
  # Parameterised cases are named by their suite's name generator alone:
  # without NO_PRETTY_VALUES, CMake appends the printed parameter (raw bytes
  # of a struct, pointers included) to any name that is not a plain index.
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT ${A_TIMEOUT} ${locks})
endfunction()

function(kzp_add_fuzz name)
  cmake_parse_arguments(A "" "RUNS" "SOURCES;DEPS" ${ARGN})
  if(KZP_TSAN)
    add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
    _kzp_common(${name})
    target_link_libraries(${name} PRIVATE ${A_DEPS} kzp_fuzz_driver)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  _kzp_common(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  if(NOT A_RUNS)
    set(A_RUNS 20000)
  endif()
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set(work ${CMAKE_BINARY_DIR}/fuzz/${name})
  file(MAKE_DIRECTORY ${work})
  file(APPEND ${KZP_FUZZ_LIST} "${name}\t${CMAKE_CURRENT_BINARY_DIR}/${name}\t${work}\t${seeds}\n")
  if(KZP_LIBFUZZER)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    _kzp_libfuzzer_case(${name} ${work} ${seeds})
    # A target that keeps memory from input to input makes libFuzzer stop
    # checking each input for leaks; the case fails rather than go on blind.
    set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "libFuzzer disabled leak detection")
  else()
    target_link_libraries(${name} PRIVATE kzp_fuzz_driver)
    file(GLOB seed_files ${seeds}/*)
    add_test(NAME ${name} COMMAND ${name} ${A_RUNS} ${seed_files})
    set_tests_properties(${name} PROPERTIES LABELS "fuzz" TIMEOUT 300)
  endif()
endfunction()

# CTest case <target>: the libFuzzer target <target> fuzzes from <work> and
# <seeds> (when it is a folder).
function(_kzp_libfuzzer_case target work seeds)
  # New inputs go to the build tree's folder (the first); the committed
  # seeds are only read.
  set(dirs ${work})
  if(IS_DIRECTORY "${seeds}")
    list(APPEND dirs ${seeds})
  endif()
  # A fixed seed and a count of runs: a run under CTest walks the same
  # inputs each time, so a finding is reproducible; scripts/fuzz explores
  # with fresh seeds for a time.
  add_test(NAME ${target} COMMAND ${target} -seed=1 -runs=${KZP_FUZZ_RUNS} -timeout=10
           -print_final_stats=1 ${dirs})
  set_tests_properties(${target} PROPERTIES LABELS "fuzz" TIMEOUT 300)
endfunction()

function(kzp_fuzz_leak_guard_check name)
  cmake_parse_arguments(A "" "" "SOURCES" ${ARGN})
  if(NOT KZP_LIBFUZZER)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  _kzp_common(${name})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_BINARY_DIR}/fuzz/${name})
  file(MAKE_DIRECTORY ${work})
  _kzp_libfuzzer_case(${name} ${work} "")
  set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "libFuzzer disabled leak detection")
endfunction()

function(kzp_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  _kzp_common(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark Threads::Threads)
endfunction()

function(kzp_layering_check name)
  cmake_parse_arguments(A "" "DIR;PLANT" "STACK" ${ARGN})
  if(NOT A_STACK OR NOT A_PLANT MATCHES "^([^=]+)=.+$")
    message(FATAL_ERROR "kzp_layering_check(${name}): needs STACK and PLANT <file>=<include>")
  endif()
  string(REPLACE "." "\\." planted "${CMAKE_MATCH_1}")
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  cmake_path(ABSOLUTE_PATH A_DIR BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
  file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${A_DIR})
  if(dir STREQUAL "")
    set(dir .)
  endif()
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  set(check ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_layering.py --root ${PROJECT_SOURCE_DIR})
  add_test(NAME ${name} COMMAND ${check} ${dir} ${A_STACK})
  add_test(NAME ${name}_catches_upward_include COMMAND ${check} --plant ${A_PLANT} ${dir} ${A_STACK})
  set_tests_properties(${name}_catches_upward_include PROPERTIES
                       PASS_REGULAR_EXPRESSION "${planted}:[0-9]+: includes a higher folder")
  set_tests_properties(${name} ${name}_catches_upward_include PROPERTIES LABELS unit TIMEOUT 60)
endfunction()

function(kzp_fuzz_seeds_check name)
  cmake_parse_arguments(A "" "PLANT" "" ${ARGN})
  if(NOT A_PLANT)
    message(FATAL_ERROR "kzp_fuzz_seeds_check(${name}): needs PLANT <target>")
  endif()
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  set(check ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_fuzz_seeds.py --root ${PROJECT_SOURCE_DIR})
  add_test(NAME ${name} COMMAND ${check} ${KZP_FUZZ_LIST})
  add_test(NAME ${name}_catches_missing_seeds COMMAND ${check} --plant ${A_PLANT} ${KZP_FUZZ_LIST})
  set_tests_properties(${name}_catches_missing_seeds PROPERTIES
                       PASS_REGULAR_EXPRESSION "${A_PLANT}: no seeds in")
  set_tests_properties(${name} ${name}_catches_missing_seeds PROPERTIES LABELS unit TIMEOUT 60)
endfunction()
