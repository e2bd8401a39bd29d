# One static library per layer: every .cpp under the layer's folder belongs to
# it, so adding a file pair needs no edit here.

# Standard and Qt headers that nearly every file of a layer includes; they are
# compiled once per target into a precompiled header. Only headers from
# outside the project go here, so editing the project's own headers never
# rebuilds a precompiled header.
set(ORVENNA_PCH_HEADERS
    <algorithm> <atomic> <cmath> <cstddef> <cstdint> <cstring> <limits> <map>
    <memory> <mutex> <set> <string> <utility> <vector>
    <QByteArray> <QList> <QObject> <QPointer> <QString> <QStringList> <QVector>)
set(ORVENNA_TEST_PCH_HEADERS
    ${ORVENNA_PCH_HEADERS} <functional> <random> <stdexcept> <thread>
    <QDir> <QFile> <QFileInfo> <QTemporaryDir> <gtest/gtest.h>)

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
    target_precompile_headers(${name} PRIVATE ${ORVENNA_PCH_HEADERS})
  else()
    # A layer whose first files are still to come: headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_LINKS})
  endif()
endfunction()

# One GoogleTest binary per layer, from every .cpp under tests/<layer>/.
# The shared runner (tests/support/TestMain.cpp) starts a QApplication and
# isolates settings; pass NO_QT_MAIN for a layer whose tests bring their own.
function(orvenna_layer_tests name)
  cmake_parse_arguments(T "NO_QT_MAIN" "" "LINKS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB_RECURSE _hdrs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  set(_support ${PROJECT_SOURCE_DIR}/tests/support/LsanSuppressions.cpp)
  if(NOT T_NO_QT_MAIN)
    list(APPEND _support ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
  endif()
  add_executable(${name} ${_srcs} ${_hdrs} ${_support})
  target_link_libraries(${name} PRIVATE ${T_LINKS} GTest::gtest GTest::gmock Threads::Threads)
  _orvenna_automoc_if_needed(${name} ${_srcs} ${_hdrs})
  target_precompile_headers(${name} PRIVATE ${ORVENNA_TEST_PCH_HEADERS})
  # One CTest entry per binary: each test process starts a QApplication, so
  # running every case in its own process would cost more than the cases.
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 1800)
endfunction()
