# Installation into a temporary prefix, as a packager or an administrator
# would run it.
add_test(NAME install_desktop_program
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install/check-install.sh ${CMAKE_BINARY_DIR}
                 ${CMAKE_SOURCE_DIR} $<TARGET_FILE:zembolt>)
