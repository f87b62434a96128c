# Small helpers so that each folder declares its targets in a few lines.

# qx_library(NAME SOURCES ... [DEPS ...]): one internal static library of a room.
function(qx_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# qx_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s]): one GoogleTest binary, one ctest entry.
# The label "concurrency" puts a test into the ThreadSanitizer run as well.
function(qx_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} qx_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  # Each test links every room it needs statically: as position-dependent executables with
  # compressed debug sections they take 40 % less disk (an ASan tree held 7 GB).
  target_link_options(${name} PRIVATE -no-pie -Wl,--compress-debug-sections=zlib)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # The sanitizers' suppressions travel with the test, so that ctest run by hand in a build
  # folder judges the libraries' own one-time allocations as ./run does.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}"
    ENVIRONMENT "QX_SOURCE_DIR=${PROJECT_SOURCE_DIR};QX_BINARY_DIR=${PROJECT_BINARY_DIR};\
LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/include/qxsdk/qxsdk.lsan.supp;\
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;\
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
endfunction()

# qx_bench(NAME SOURCES ... [DEPS ...]): a Google Benchmark binary; bench/common supplies main()
# and the "ratio NAME VALUE" lines.
function(qx_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} qx_benchmain)
  # ./run bench runs every binary in this one folder.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# qx_fuzzer(NAME SOURCES ... [DEPS ...]): a libFuzzer target; seeds go in fuzz/seeds/<NAME without fuzz_>.
function(qx_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt, in name order,
# but those named in the arguments.
function(qx_add_subfolders)
  set(_qx_skip ${ARGN})
  file(GLOB _qx_children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT _qx_children)
  foreach(_qx_child ${_qx_children})
    get_filename_component(_qx_dir ${_qx_child} DIRECTORY)
    if(NOT "${_qx_dir}" IN_LIST _qx_skip)
      add_subdirectory(${_qx_dir})
    endif()
  endforeach()
endfunction()

# qx_room_library(NAME [DEPS ...] [EXCLUDE regex] [SOURCES extra...]): the static library of a
# room, made of every .cc file below the current folder (new files are picked up on the next
# build). Nothing is created while the room has no sources yet.
function(qx_room_library name)
  cmake_parse_arguments(A "" "EXCLUDE" "SOURCES;DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(A_EXCLUDE)
    list(FILTER _srcs EXCLUDE REGEX "${A_EXCLUDE}")
  endif()
  list(APPEND _srcs ${A_SOURCES})
  if(_srcs)
    qx_library(${name} SOURCES ${_srcs} DEPS ${A_DEPS})
  endif()
endfunction()
