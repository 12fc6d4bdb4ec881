# Tests of the windows: the real designs under Xvfb, stub outside programs.
include(GoogleTest)

add_library(station_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/support/station_fixture.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/support/main.cpp)
target_link_libraries(station_fixture PUBLIC station PkgConfig::SNDFILE GTest::gtest root_namespace)
target_include_directories(station_fixture PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
target_compile_definitions(station_fixture PRIVATE STUB_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/support/stub.sh")

# The window tests that need root: a setting file must be root's, a small
# file system is mounted in a mount namespace of the test's own.
set(STATION_TESTS_AS_ROOT_window_password PasswordFlowTest.TypedTextMustEqualTheSettingExactly
                                          PasswordFlowTest.ABadSettingIsToldAtStartUpAndLetsNoPasswordStartOrStop)
set(STATION_TESTS_AS_ROOT_window_protocol ProtocolTest.AFullDiskKeepsTheEarlierFileWhole)

# One executable per group of window tests: window_<group>.cpp.
file(GLOB STATION_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/window_*.cpp)
foreach(source ${STATION_TESTS})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE station_fixture)
  set(serial)
  if(name STREQUAL "window_menu")
    # Real pointer input needs the display to itself: the other tests'
    # windows open at the same place and would take its clicks.
    set(serial RUN_SERIAL TRUE)
  endif()
  zembolt_discover_tests(${name} DISCOVERY_TIMEOUT 30 AS_ROOT ${STATION_TESTS_AS_ROOT_${name}}
                         PROPERTIES TIMEOUT 120 ${serial})
endforeach()
