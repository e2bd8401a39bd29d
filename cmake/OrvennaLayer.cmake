# One static library per layer: every .cpp under the layer's folder belongs to
# it, so adding a file pair needs no edit here.

# Standard and Qt headers that nearly every file of a layer includes (counted
# over the build's dependency lists: every translation unit of the tree
# reaches the C++ library and QtCore through these). They are compiled into a
# few shared precompiled headers, one per group of targets whose flags agree,
# rather than one per target: a header is built four times instead of some
# forty, and only headers from outside the project go in, so editing the
# project's own headers never rebuilds one.
set(ORVENNA_PCH_HEADERS
    <algorithm> <atomic> <cmath> <cstddef> <cstdint> <cstring> <limits> <map>
    <memory> <mutex> <set> <string> <utility> <vector>
    <QByteArray> <QList> <QObject> <QPointer> <QString> <QStringList> <QVector>)
set(ORVENNA_TEST_PCH_HEADERS
    ${ORVENNA_PCH_HEADERS} <functional> <random> <stdexcept> <thread>
    <QDir> <QFile> <QFileInfo> <QTemporaryDir> <gtest/gtest.h>)

# GCC refuses a precompiled header made without -fopenmp in a file compiled
# with it (_OPENMP differs); every layer from foundation up reaches OpenMP, so
# the shared headers are made with it and the platform layer, which does not,
# goes without. Other flags that differ between targets (-O3, per-file
# options, definitions the headers do not read) leave a header usable;
# -Winvalid-pch, which CMake adds, names any file that could not use one.
function(_orvenna_pch_host name headers)
  add_library(${name} STATIC "${PROJECT_SOURCE_DIR}/cmake/PchHost.cpp")
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

# True when the target's link closure holds OpenMP (its compile flags then
# carry -fopenmp).
function(_orvenna_reaches_openmp out target)
  set(_todo ${target})
  set(_seen "")
  set(_hit OFF)
  while(_todo)
    list(POP_FRONT _todo _t)
    if(_t IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_t})
    if(_t STREQUAL "OpenMP::OpenMP_CXX")
      set(_hit ON)
      break()
    endif()
    if(NOT TARGET ${_t})
      continue()
    endif()
    get_target_property(_type ${_t} TYPE)
    set(_links "")
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_l ${_t} LINK_LIBRARIES)
      if(_l)
        list(APPEND _links ${_l})
      endif()
    endif()
    get_target_property(_il ${_t} INTERFACE_LINK_LIBRARIES)
    if(_il)
      list(APPEND _links ${_il})
    endif()
    foreach(_x ${_links})
      if(NOT _x MATCHES "^\\$<")
        list(APPEND _todo ${_x})
      endif()
    endforeach()
  endwhile()
  set(${out} ${_hit} PARENT_SCOPE)
endfunction()

# Targets ask for a shared precompiled header with orvenna_use_pch(target LIB|TEST);
# the header is chosen once every target of the tree is defined, when all
# their links are known.
function(orvenna_use_pch target kind)
  set_property(GLOBAL APPEND PROPERTY ORVENNA_PCH_USERS "${target}:${kind}")
endfunction()

function(_orvenna_assign_pch)
  get_property(_users GLOBAL PROPERTY ORVENNA_PCH_USERS)
  foreach(_u ${_users})
    string(REPLACE ":" ";" _parts "${_u}")
    list(GET _parts 0 _target)
    list(GET _parts 1 _kind)
    _orvenna_reaches_openmp(_omp ${_target})
    if(NOT _omp)
      # Only the platform layer and its tests: a header of their own would
      # cost more than their few files save.
      continue()
    endif()
    set(_host orvenna_pch_${_kind})
    if(NOT TARGET ${_host})
      if(_kind STREQUAL "test")
        set(_hdrs ${ORVENNA_TEST_PCH_HEADERS})
        set(_links Qt5::Core GTest::gtest)
      else()
        set(_hdrs ${ORVENNA_PCH_HEADERS})
        set(_links Qt5::Core)
      endif()
      list(APPEND _links OpenMP::OpenMP_CXX)
      _orvenna_pch_host(${_host} "${_hdrs}" ${_links})
      if(_kind STREQUAL "test")
        orvenna_test_compile(${_host})
      endif()
    endif()
    target_precompile_headers(${_target} REUSE_FROM ${_host})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL _orvenna_assign_pch)

# Runs moc only for targets that declare Qt meta-objects: the scan and the
# generated compilation unit cost every other target build time for nothing.
function(_orvenna_automoc_if_needed target)
  foreach(_f ${ARGN})
    file(STRINGS "${_f}" _hit REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
    if(_hit)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
      return()
    endif()
  endforeach()
endfunction()

function(orvenna_layer name)
  cmake_parse_arguments(L "" "" "LINKS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(_srcs)
    file(GLOB_RECURSE _hdrs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    add_library(${name} STATIC ${_srcs} ${_hdrs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_LINKS})
    _orvenna_automoc_if_needed(${name} ${_srcs} ${_hdrs})
    orvenna_use_pch(${name} lib)
  else()
    # A layer whose first files are still to come: headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_LINKS})
  endif()
endfunction()

# Test code is compiled for a quick build rather than quick code: the
# libraries under test keep the build type's optimisation, while a test body
# (mostly calls into them, parsing and Qt and GoogleTest templates) costs
# about a third less code generation at -O1 and without debug information.
# A test file whose own reference code needs speed keeps the build type's
# flags with orvenna_test_full_optimisation(file), named in a comment there.
# Sanitized builds keep line tables, so that reports name the test's lines.
option(ORVENNA_TEST_UNITY_BUILD "Compile test and benchmark programs in batches of files" ON)
set(ORVENNA_TEST_UNITY_BATCH 8 CACHE STRING "Test files per batch of a unity build")
if(ORVENNA_SANITIZE)
  set(ORVENNA_TEST_COMPILE_OPTIONS "$<$<CONFIG:RelWithDebInfo,Release>:-O1>")
else()
  set(ORVENNA_TEST_COMPILE_OPTIONS "$<$<CONFIG:RelWithDebInfo,Release>:-O1;-g0>")
endif()

# Light flags and batches for a test or benchmark target (the precompiled
# header's host gets the same flags, which a header must be made with).
function(orvenna_test_compile target)
  target_compile_options(${target} PRIVATE ${ORVENNA_TEST_COMPILE_OPTIONS})
  get_target_property(_type ${target} TYPE)
  if(ORVENNA_TEST_UNITY_BUILD AND _type STREQUAL "EXECUTABLE")
    # Batched once the folder's CMakeLists.txt is read, so that sources and
    # per-file flags added after the call count too.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _orvenna_test_batches [[${target}]])")
  endif()
endfunction()

# The C++ files of a target, by absolute path, in the order of its sources.
function(_orvenna_target_cpp_files target out_var)
  get_target_property(_srcs ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  set(_cpp "")
  foreach(_f ${_srcs})
    if(NOT IS_ABSOLUTE "${_f}")
      set(_f "${_dir}/${_f}")
    endif()
    if(_f MATCHES "\\.cpp$")
      list(APPEND _cpp "${_f}")
    endif()
  endforeach()
  set(${out_var} "${_cpp}" PARENT_SCOPE)
endfunction()

# The batches of a test program, ORVENNA_TEST_UNITY_BATCH files each in the
# order of its sources. CMake's own unity build includes each file by its
# absolute path, so its batches differ in every clone and all miss the
# compiler cache in a clone in another folder; these include each file by its
# path under the source tree (on the include path of every test program), so
# a batch reads the same wherever the tree is, and so does __FILE__ in the
# GoogleTest messages once ccache has made the include path relative.
# Files with flags, definitions or include folders of their own stay out of
# the batches, as do those marked SKIP_UNITY_BUILD_INCLUSION.
function(_orvenna_test_batches target)
  _orvenna_target_cpp_files(${target} _srcs)
  get_target_property(_bin ${target} BINARY_DIR)
  set(_batched "")
  foreach(_f ${_srcs})
    file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${_f}")
    if(_rel MATCHES "^\\.\\.")
      continue()
    endif()
    set(_own FALSE)
    foreach(_p COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
               SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY GENERATED)
      get_source_file_property(_v "${_f}" TARGET_DIRECTORY ${target} ${_p})
      if(_v)
        set(_own TRUE)
      endif()
    endforeach()
    if(NOT _own)
      list(APPEND _batched "${_rel}")
    endif()
  endforeach()
  set(_n 0)
  set(_count 0)
  set(_text "")
  set(_batches "")
  list(LENGTH _batched _total)
  foreach(_rel ${_batched})
    string(APPEND _text "#include \"${_rel}\"\n")
    set_source_files_properties("${PROJECT_SOURCE_DIR}/${_rel}" TARGET_DIRECTORY ${target}
                                PROPERTIES HEADER_FILE_ONLY ON)
    math(EXPR _count "${_count} + 1")
    math(EXPR _total "${_total} - 1")
    if(_count EQUAL ORVENNA_TEST_UNITY_BATCH OR _total EQUAL 0)
      set(_batch "${_bin}/${target}_batches/batch_${_n}.cpp")
      # Written only when it changes, so that configuring again rebuilds nothing.
      file(CONFIGURE OUTPUT "${_batch}" CONTENT "// Made by CMake: one batch of ${target}'s files.\n${_text}")
      list(APPEND _batches "${_batch}")
      math(EXPR _n "${_n} + 1")
      set(_count 0)
      set(_text "")
    endif()
  endforeach()
  if(_batches)
    target_sources(${target} PRIVATE ${_batches})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  endif()
endfunction()

# Benchmark programs: without debug information like the tests, but at the
# build type's optimisation, since most of their files hold the hand-written
# peers and picture set-up whose speed the ratios depend on; and file by file,
# since their files repeat the same session and fixture names.
function(orvenna_bench_compile target)
  if(NOT ORVENNA_SANITIZE)
    target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo,Release>:-g0>")
  endif()
endfunction()

# The build type's optimisation for one test file whose own code must be fast
# (a reference computed over whole pictures); the file stays out of the batches.
function(orvenna_test_full_optimisation)
  foreach(_f ${ARGN})
    set_property(SOURCE "${_f}" APPEND PROPERTY COMPILE_OPTIONS "$<$<CONFIG:RelWithDebInfo,Release>:-O2>")
  endforeach()
endfunction()

# The runner and the leak suppressions are the same in every test program:
# each is compiled once, as an object library whose object every test binary
# links (an object, not a static library, so the suppressions, which nothing
# calls, are linked in too). Compiled in each binary they cost about four
# CPU-seconds a copy, mostly loading the precompiled header.
function(_orvenna_test_support_objects)
  if(TARGET orvenna_test_lsan)
    return()
  endif()
  add_library(orvenna_test_lsan OBJECT ${PROJECT_SOURCE_DIR}/tests/support/LsanSuppressions.cpp)
  add_library(orvenna_test_main OBJECT ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
  target_link_libraries(orvenna_test_main PRIVATE Qt5::Widgets GTest::gtest)
  orvenna_test_compile(orvenna_test_lsan)
  orvenna_test_compile(orvenna_test_main)
endfunction()

# A fixture file that several test programs share (name, the .cpp, LINKS the
# libraries it uses): compiled once, as an object library that each of them
# links, rather than once in each. The test program of the folder that holds
# the file links it too, and leaves the file out of its own sources.
function(orvenna_test_fixture name source)
  cmake_parse_arguments(F "" "" "LINKS" ${ARGN})
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PUBLIC ${F_LINKS} GTest::gtest GTest::gmock)
  orvenna_test_compile(${name})
  orvenna_use_pch(${name} test)
  set_property(GLOBAL APPEND PROPERTY ORVENNA_TEST_FIXTURES "${name}|${source}")
endfunction()

# One GoogleTest binary per layer, from every .cpp under tests/<layer>/.
# The shared runner (tests/support/TestMain.cpp) starts a QApplication and
# isolates settings; pass NO_QT_MAIN for a layer whose tests bring their own.
function(orvenna_layer_tests name)
  cmake_parse_arguments(T "NO_QT_MAIN" "SHARDS" "LINKS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB_RECURSE _hdrs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  _orvenna_test_support_objects()
  set(_support orvenna_test_lsan)
  if(NOT T_NO_QT_MAIN)
    list(APPEND _support orvenna_test_main)
  endif()
  get_property(_fixtures GLOBAL PROPERTY ORVENNA_TEST_FIXTURES)
  foreach(_fx ${_fixtures})
    string(REPLACE "|" ";" _fx "${_fx}")
    list(GET _fx 0 _fx_name)
    list(GET _fx 1 _fx_source)
    if(_fx_source IN_LIST _srcs)
      list(REMOVE_ITEM _srcs ${_fx_source})
      list(APPEND _support ${_fx_name})
    endif()
  endforeach()
  add_executable(${name} ${_srcs} ${_hdrs})
  target_link_libraries(${name} PRIVATE ${_support} ${T_LINKS} GTest::gtest GTest::gmock Threads::Threads)
  orvenna_use_source_folder(${name})
  _orvenna_automoc_if_needed(${name} ${_srcs} ${_hdrs})
  orvenna_test_compile(${name})
  orvenna_use_pch(${name} test)
  orvenna_sharded_test(${name} ${name} SHARDS ${T_SHARDS}
                       COMMAND $<TARGET_FILE:${name}> --gtest_color=no
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 1800)
endfunction()

# How long each of the longer entries runs (seconds, two cores, two entries at
# once): CTest starts the costliest first, so that a long entry does not start
# last and leave a core idle at the end. CTest keeps its own timings of each
# run in the build folder and prefers those; a fresh clone has none.
include(${CMAKE_CURRENT_LIST_DIR}/TestSeconds.cmake)

# The time limit of a CTest entry, in seconds, into the variable named by
# out. The limit stops an entry that hangs. The sanitized build runs the same
# work far slower (a window entry takes 10 to 15 times as long on a loaded
# machine, which brought it within a fifth of its limit), so there the limit
# is three times as long, and a slow but sound run is not taken for a hang.
function(orvenna_test_timeout out seconds)
  if(ORVENNA_SANITIZE)
    math(EXPR seconds "${seconds} * 3")
  endif()
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

# CTest entries for one GoogleTest program (name, the program's target, SHARDS
# how many entries, COMMAND and the entries' ENVIRONMENT, TIMEOUT, RESOURCE_LOCK).
# Each test process starts a QApplication, so running every case in its own
# process would cost more than the cases; a long program is instead split
# into SHARDS entries named name_1ofN and so on, each running every Nth case
# (GoogleTest's own sharding), so that ctest --parallel keeps every core busy
# until the end. A shard's output still names each case it ran.
function(orvenna_sharded_test name target)
  cmake_parse_arguments(S "" "SHARDS;TIMEOUT" "COMMAND;ENVIRONMENT;RESOURCE_LOCK" ${ARGN})
  if(NOT S_SHARDS)
    set(S_SHARDS 1)
  endif()
  orvenna_test_timeout(S_TIMEOUT ${S_TIMEOUT})
  # OpenMP's threads wait asleep, as in the program (app/main.cpp): busy
  # waiting burns the cores the entries running beside them need.
  set(_common ${S_ENVIRONMENT} OMP_WAIT_POLICY=passive)
  foreach(_i RANGE 1 ${S_SHARDS})
    if(S_SHARDS EQUAL 1)
      set(_entry ${name})
      set(_env ${_common})
    else()
      set(_entry ${name}_${_i}of${S_SHARDS})
      math(EXPR _index "${_i} - 1")
      set(_env ${_common} GTEST_TOTAL_SHARDS=${S_SHARDS} GTEST_SHARD_INDEX=${_index})
    endif()
    add_test(NAME ${_entry} COMMAND ${S_COMMAND})
    set_tests_properties(${_entry} PROPERTIES ENVIRONMENT "${_env}" TIMEOUT ${S_TIMEOUT})
    if(DEFINED ORVENNA_TEST_SECONDS_${_entry})
      set_tests_properties(${_entry} PROPERTIES COST ${ORVENNA_TEST_SECONDS_${_entry}})
    endif()
    if(S_RESOURCE_LOCK)
      set_tests_properties(${_entry} PROPERTIES RESOURCE_LOCK "${S_RESOURCE_LOCK}")
    endif()
  endforeach()
endfunction()

# Tests and benchmarks that read committed files find the source tree with
# inq_source_folder() (tests/support/SourceFolder.h), and the build folder
# with inq_build_folder(), from one small source
# written at configure time into the build folder: it alone is compiled anew in
# a clone in another folder, while the files that read committed data compile
# the same there and hit the compiler cache. Every test program links it;
# a benchmark program that reads committed files asks for it here.
function(orvenna_use_source_folder target)
  if(NOT TARGET orvenna_source_folder)
    set(ORVENNA_SOURCE_FOLDER "${PROJECT_SOURCE_DIR}")
    set(ORVENNA_BUILD_FOLDER "${PROJECT_BINARY_DIR}")
    configure_file(${PROJECT_SOURCE_DIR}/tests/support/SourceFolder.cpp.in
                   ${PROJECT_BINARY_DIR}/tests/support/SourceFolder.cpp @ONLY)
    add_library(orvenna_source_folder OBJECT ${PROJECT_BINARY_DIR}/tests/support/SourceFolder.cpp)
    target_include_directories(orvenna_source_folder PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(orvenna_source_folder PRIVATE Qt5::Core)
    orvenna_test_compile(orvenna_source_folder)
  endif()
  target_link_libraries(${target} PRIVATE orvenna_source_folder)
endfunction()

# A tool that reads committed files (not a test program) is given the source
# tree as the definition ORVENNA_SOURCE_DIR, on the files that use it only.
function(orvenna_source_dir_define target)
  # A deferred call's arguments are read when it runs: the name goes in now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _orvenna_source_dir_define_now [[${target}]])")
endfunction()

function(_orvenna_source_dir_define_now target)
  _orvenna_target_cpp_files(${target} _all)
  set(_files "")
  foreach(_f ${_all})
    if(EXISTS "${_f}")
      list(APPEND _files "${_f}")
    endif()
  endforeach()
  # Test and benchmark headers are shared between targets.
  file(GLOB_RECURSE _hdrs "${PROJECT_SOURCE_DIR}/tests/*.h" "${PROJECT_SOURCE_DIR}/bench/*.h"
       "${PROJECT_SOURCE_DIR}/tools/*.h")
  list(PREPEND _files ${_hdrs})
  # Headers that use the path, then files that include one of them, until
  # nothing new is found.
  set(_users "")
  set(_pattern "ORVENNA_SOURCE_DIR")
  while(TRUE)
    set(_found FALSE)
    foreach(_f ${_files})
      if(NOT _f IN_LIST _users)
        file(STRINGS "${_f}" _hit REGEX "${_pattern}" LIMIT_COUNT 1)
        if(_hit)
          list(APPEND _users "${_f}")
          set(_found TRUE)
          if(_f MATCHES "\\.h$")
            get_filename_component(_name "${_f}" NAME)
            string(REPLACE "." "\\." _name "${_name}")
            string(APPEND _pattern "|#include \".*${_name}\"")
          endif()
        endif()
      endif()
    endforeach()
    if(NOT _found)
      break()
    endif()
  endwhile()
  foreach(_f ${_users})
    if(_f MATCHES "\\.cpp$")
      set_property(SOURCE "${_f}" TARGET_DIRECTORY ${target} APPEND PROPERTY
                   COMPILE_DEFINITIONS "ORVENNA_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\"")
    endif()
  endforeach()
endfunction()
