# Installing Vesk (make install, or cmake --install BUILD --prefix PREFIX):
#   PREFIX/lib/vesk/        the program folder, as build/bin: veskmain, veskaction,
#                           veskshellhost, the extension veskshell.so, the outside archive
#                           library, the self-extractor container, the 7-Zip library link,
#                           and the manifest make uninstall reads
#   PREFIX/bin/veskmain     a link to the program, which still finds its folder
#   PREFIX/share/applications/veskmain.desktop, share/icons/hicolor/scalable/apps/vesk.svg,
#   PREFIX/share/mime/packages/veskmain.xml   the desktop entry, icon and MIME types
# The desktop entry names the program by its installed path, so it is written at
# install time, when the prefix is known.
set(VESK_INSTALL_PROGRAM_DIR lib/vesk)

foreach(program veskmain veskaction veskshellhost)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${VESK_INSTALL_PROGRAM_DIR})
    endif()
endforeach()
install(TARGETS veskshell veskarc LIBRARY DESTINATION ${VESK_INSTALL_PROGRAM_DIR})
# The link to the system's 7-Zip library goes in as a link.
install(FILES ${VESK_SFXDAT} ${VESK_7ZIP_LINK} DESTINATION ${VESK_INSTALL_PROGRAM_DIR})

if(TARGET veskmain)
    file(RELATIVE_PATH vesk_main_link ${CMAKE_INSTALL_PREFIX}/bin
         ${CMAKE_INSTALL_PREFIX}/${VESK_INSTALL_PROGRAM_DIR}/veskmain)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install)
    file(CREATE_LINK ${vesk_main_link} ${CMAKE_BINARY_DIR}/install/veskmain SYMBOLIC)
    install(FILES ${CMAKE_BINARY_DIR}/install/veskmain DESTINATION bin)
    install(FILES ${PROJECT_SOURCE_DIR}/data/vesk.svg DESTINATION share/icons/hicolor/scalable/apps)
    install(FILES ${PROJECT_SOURCE_DIR}/data/veskmain.xml DESTINATION share/mime/packages)
    install(CODE "
        include(\"${PROJECT_SOURCE_DIR}/cmake/VeskDesktopExec.cmake\")
        set(vesk_template \"${PROJECT_SOURCE_DIR}/data/veskmain.desktop.in\")
    ")
    install(CODE [[
        # The desktop entry, with the program's installed path in its command.
        vesk_desktop_exec_argument("${CMAKE_INSTALL_PREFIX}/bin/veskmain" VESK_EXEC)
        if(VESK_EXEC STREQUAL "")
            message(FATAL_ERROR "The prefix \"${CMAKE_INSTALL_PREFIX}\" cannot be named in a desktop entry")
        endif()
        set(vesk_entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/veskmain.desktop")
        message(STATUS "Installing: ${vesk_entry}")
        configure_file("${vesk_template}" "${vesk_entry}" @ONLY NO_SOURCE_PERMISSIONS)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${vesk_entry}")

        # Desktops read the MIME types from the database built from the packages; a
        # packager's staging install (DESTDIR) leaves that to the package's scripts.
        if("$ENV{DESTDIR}" STREQUAL "" AND EXISTS /usr/bin/update-mime-database)
            execute_process(COMMAND /usr/bin/update-mime-database "${CMAKE_INSTALL_PREFIX}/share/mime"
                            RESULT_VARIABLE vesk_result)
            if(NOT vesk_result EQUAL 0)
                message(WARNING "update-mime-database failed: the type .mzip is known "
                                "once the desktop rebuilds its MIME database")
            endif()
        endif()
    ]])
endif()

# Last: the manifest of everything installed, in the program folder, for make uninstall
# (the build tree's own install_manifest.txt is overwritten by every install).
install(CODE [[
    set(vesk_manifest "${CMAKE_INSTALL_PREFIX}/lib/vesk/install_manifest.txt")
    set(vesk_lines "")
    string(LENGTH "$ENV{DESTDIR}" vesk_destdir_length)
    foreach(vesk_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
        string(SUBSTRING "${vesk_file}" ${vesk_destdir_length} -1 vesk_file)
        string(APPEND vesk_lines "${vesk_file}\n")
    endforeach()
    string(APPEND vesk_lines "${vesk_manifest}\n")
    message(STATUS "Installing: $ENV{DESTDIR}${vesk_manifest}")
    file(WRITE "$ENV{DESTDIR}${vesk_manifest}" "${vesk_lines}")
]])
