# One static library per layer: every .cpp in the layer's folder belongs to it,
# so adding a file pair needs no edit here.
function(orvenna_layer name)
  cmake_parse_arguments(L "" "" "LINKS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  list(FILTER _srcs EXCLUDE REGEX "\\.h$")
  if(_srcs)
    file(GLOB_RECURSE _hdrs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    add_library(${name} STATIC ${_srcs} ${_hdrs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_LINKS})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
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
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  set(_support ${PROJECT_SOURCE_DIR}/tests/support/LsanSuppressions.cpp)
  if(NOT T_NO_QT_MAIN)
    list(APPEND _support ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
  endif()
  add_executable(${name} ${_srcs} ${_support})
  target_link_libraries(${name} PRIVATE ${T_LINKS} GTest::gtest GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  # One CTest entry per binary: each test process starts a QApplication, so
  # running every case in its own process would cost more than the cases.
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 1800)
endfunction()
