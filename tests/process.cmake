# Starting outside programs, and the technician password.
include(GoogleTest)

set(ZEMBOLT_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

add_executable(test_process ${CMAKE_CURRENT_LIST_DIR}/test_process.cpp)
target_link_libraries(test_process PRIVATE lcl GTest::gtest_main)
target_compile_definitions(test_process PRIVATE FLY_TERM="${ZEMBOLT_ROOT}/tools/fly-term")
gtest_discover_tests(test_process)

# The station library also holds the windows; the password needs none of it.
add_executable(test_password ${CMAKE_CURRENT_LIST_DIR}/test_password.cpp ${ZEMBOLT_ROOT}/src/password.cpp)
target_include_directories(test_password PRIVATE ${ZEMBOLT_ROOT}/src)
target_link_libraries(test_password PRIVATE PkgConfig::CRYPT root_namespace GTest::gtest)
zembolt_discover_tests(test_password AS_ROOT PasswordTest.*)
