# Starting outside programs, and the technician password.
include(GoogleTest)

set(ZEMBOLT_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

# A program whose main thread ends while another thread runs on.
add_executable(main_thread_ends ${CMAKE_CURRENT_LIST_DIR}/support/main_thread_ends.c)
find_package(Threads REQUIRED)
target_link_libraries(main_thread_ends PRIVATE Threads::Threads)

add_executable(test_process ${CMAKE_CURRENT_LIST_DIR}/test_process.cpp)
target_link_libraries(test_process PRIVATE lcl root_namespace GTest::gtest)
target_compile_definitions(test_process PRIVATE FLY_TERM="${ZEMBOLT_ROOT}/tools/fly-term"
                                                MAIN_THREAD_ENDS="$<TARGET_FILE:main_thread_ends>")
add_dependencies(test_process main_thread_ends)
# A pid namespace of its own, with its /proc, needs root.
zembolt_discover_tests(test_process AS_ROOT ProcessTest.AStaleHandleLeavesTheJobThatGotItsNumberAlone)

# The station library also holds the windows; the password needs none of it.
add_executable(test_password ${CMAKE_CURRENT_LIST_DIR}/test_password.cpp ${ZEMBOLT_ROOT}/src/password.cpp)
target_include_directories(test_password PRIVATE ${ZEMBOLT_ROOT}/src)
# The test stands in for crypt_r and finds the real one with dlsym; libcrypt
# must stay linked although the program's own crypt_r then takes all calls.
target_link_libraries(test_password PRIVATE PkgConfig::CRYPT ${CMAKE_DL_LIBS} root_namespace GTest::gtest)
target_link_options(test_password PRIVATE LINKER:--no-as-needed)
zembolt_discover_tests(test_password AS_ROOT PasswordTest.*)
