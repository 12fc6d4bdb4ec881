# The leak suppressions of the sanitizer build name only the toolkit's own
# frames: none may match a function, source file or program of ours.
add_test(NAME lsan_suppressions_spare_our_code
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/sanitizer/check-suppressions.py
                 ${CMAKE_SOURCE_DIR}/cmake/lsan.supp ${CMAKE_SOURCE_DIR}
                 $<TARGET_FILE:zembolt> $<TARGET_FILE:station> $<TARGET_FILE:lcl>)
