# Installation layout and the packages: the dialog application, the
# command-line writer and (not on Windows) the device simulator. On Linux a
# Debian package with the desktop entry and the icon; on Windows an installer
# and a ZIP, with the libraries the dialog needs (windows-runtime.cmake).
# Included last, when every target is known.

foreach(program KXB710Writer kxb710 kxb710-sim)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()

# The dialog's production station has an entry of its own: a desktop action
# on Linux (in the desktop entry), a second Start-menu shortcut in the Windows
# installer, and in the ZIP, which has no shortcuts, a command file beside the
# program (see res/station.cmd.in) that a technician double-clicks.
set(KXB_STATION_LABEL "KXB710Writer Station")
if(TARGET KXB710Writer AND WIN32)
    # Batch files want CR LF line ends.
    configure_file(${PROJECT_SOURCE_DIR}/res/station.cmd.in
                   "${CMAKE_CURRENT_BINARY_DIR}/${KXB_STATION_LABEL}.cmd" @ONLY NEWLINE_STYLE CRLF)
    install(FILES "${CMAKE_CURRENT_BINARY_DIR}/${KXB_STATION_LABEL}.cmd"
            DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(TARGET KXB710Writer AND NOT WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/res/KXB710Writer.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    foreach(size 16 32 48)
        install(FILES ${PROJECT_SOURCE_DIR}/res/icons/kxb710writer-${size}.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                RENAME kxb710writer.png)
    endforeach()
endif()

# On Linux, what every Debian tool carries besides its programs: man pages
# made from the programs' own --help at build time (help2man, so that they
# cannot drift from it; the dialog's follows its own help text), the bash
# completion of kxb710, and the guides with the package's copyright and
# changelog under /usr/share/doc/kxb710writer.
if(NOT WIN32)
    set(KXB_MAN_DIR ${CMAKE_CURRENT_BINARY_DIR}/man)
    set(KXB_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kxb710writer)
    find_program(KXB_HELP2MAN help2man)
    set(man_pages "")
    if(CMAKE_CROSSCOMPILING OR NOT TARGET kxb710 OR NOT TARGET kxb710-sim)
        # The pages are made by running the programs.
    elseif(NOT KXB_HELP2MAN)
        message(WARNING "help2man was not found (scripts/bootstrap.sh installs it): "
                        "the man pages are not made")
    else()
        set(pages
            "kxb710|write firmware images into a KXB710 over a serial line|ON"
            "kxb710-sim|simulated KXB710 loaders on pseudo-terminals|OFF")
        if(TARGET KXB710Writer)
            list(APPEND pages
                 "KXB710Writer|the desktop dialog that writes firmware images into a KXB710|OFF")
        endif()
        foreach(page IN LISTS pages)
            string(REPLACE "|" ";" page "${page}")
            list(GET page 0 program)
            list(GET page 1 description)
            list(GET page 2 withCommands)
            add_custom_command(
                OUTPUT ${KXB_MAN_DIR}/${program}.1 ${KXB_MAN_DIR}/${program}.1.gz
                COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${KXB_HELP2MAN}
                        -DPROGRAM=$<TARGET_FILE:${program}>
                        "-DNAME=${description}"
                        -DINCLUDE=${PROJECT_SOURCE_DIR}/docs/man/${program}.h2m
                        -DOUTPUT=${KXB_MAN_DIR}/${program}.1 -DWITH_COMMANDS=${withCommands}
                        -P ${PROJECT_SOURCE_DIR}/cmake/help2man.cmake
                DEPENDS ${program} ${PROJECT_SOURCE_DIR}/docs/man/${program}.h2m
                        ${PROJECT_SOURCE_DIR}/cmake/help2man.cmake
                COMMENT "Making the man page of ${program}")
            list(APPEND man_pages ${KXB_MAN_DIR}/${program}.1.gz)
        endforeach()
    endif()
    add_custom_command(
        OUTPUT ${KXB_MAN_DIR}/changelog.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${KXB_MAN_DIR}
        COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/res/debian/changelog > ${KXB_MAN_DIR}/changelog.gz
        DEPENDS ${PROJECT_SOURCE_DIR}/res/debian/changelog
        COMMENT "Compressing the package's changelog")
    add_custom_target(kxb_man_pages ALL DEPENDS ${man_pages} ${KXB_MAN_DIR}/changelog.gz)

    install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${PROJECT_SOURCE_DIR}/res/bash-completion/kxb710
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/res/debian/copyright
                  ${KXB_MAN_DIR}/changelog.gz
            DESTINATION ${KXB_DOC_DIR})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${KXB_DOC_DIR}
            PATTERN man EXCLUDE)
endif()

set(CPACK_PACKAGE_NAME kxb710writer)
set(CPACK_PACKAGE_VENDOR "KXB710Writer maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware writer for the KXB710 over a serial port")
# Lines of at most 80 characters: the Debian package's extended description.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Writes DSP (k7d) and FPGA (k7f) firmware images into a KXB710 over a serial\n"
    "line: a desktop dialog (KXB710Writer), a command-line writer (kxb710) with a\n"
    "production station and reports, and a device simulator (kxb710-sim) for\n"
    "trying both without hardware.")

if(WIN32)
    set(CPACK_GENERATOR NSIS ZIP)
    set(CPACK_PACKAGE_FILE_NAME KXB710Writer-${PROJECT_VERSION}-win64)
    set(CPACK_PACKAGE_INSTALL_DIRECTORY KXB710Writer)
    set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY KXB710Writer)
    # The Start-menu shortcut: executable name, then the shortcut's label.
    set(CPACK_PACKAGE_EXECUTABLES KXB710Writer KXB710Writer)
    # The station's shortcut; the uninstaller removes it before the folder.
    set(CPACK_NSIS_CREATE_ICONS_EXTRA "  CreateShortCut \
'$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\${KXB_STATION_LABEL}.lnk' \
'$INSTDIR\\\\${CMAKE_INSTALL_BINDIR}\\\\KXB710Writer.exe' '--station'")
    set(CPACK_NSIS_DELETE_ICONS_EXTRA
        "  Delete '$SMPROGRAMS\\\\$MUI_TEMP\\\\${KXB_STATION_LABEL}.lnk'")
    set(CPACK_NSIS_PACKAGE_NAME "KXB710Writer ${PROJECT_VERSION}")
    set(CPACK_NSIS_DISPLAY_NAME "KXB710Writer ${PROJECT_VERSION}")
    set(CPACK_NSIS_INSTALLED_ICON_NAME "${CMAKE_INSTALL_BINDIR}\\\\KXB710Writer.exe")
    set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/res/icons/KXB710Writer.ico)
    set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/res/icons/KXB710Writer.ico)
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    # Both programs are 64-bit, and so is the installer: it then runs where
    # they do, a 64-bit Wine without 32-bit support among them.
    set(CPACK_NSIS_DEFINES "Target amd64-unicode")
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
    set(CPACK_STRIP_FILES ON)
else()
    set(KXB_PACKAGE_MAINTAINER "KXB710Writer maintainers <maintainers@kxb710writer.invalid>"
        CACHE STRING "Maintainer field of the Debian package")

    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KXB_PACKAGE_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The window-system plugins come in a package of their own, which the
    # library scan cannot see.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-ipafont-gothic)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    # Stripped programs (kxb710 alone is about 30 MB with its symbols): the
    # symbols go into a package of their own, kxb710writer-dbgsym, which the
    # generator strips them for (CPACK_STRIP_FILES would leave it none).
    set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
endif()
include(CPack)
