# What the recorder left and the completeness of a conversion: no windows.
include(GoogleTest)

add_executable(test_conversion ${CMAKE_CURRENT_LIST_DIR}/test_conversion.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/../src/conversion.cpp)
target_include_directories(test_conversion PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src ${CMAKE_CURRENT_LIST_DIR}/support
                                                   ${MPG123_INCLUDE_DIRS})
# The fixture writes its WAVs with libsndfile; the code loads both libraries itself.
target_link_libraries(test_conversion PRIVATE PkgConfig::SNDFILE ${CMAKE_DL_LIBS} GTest::gtest_main)
gtest_discover_tests(test_conversion)
