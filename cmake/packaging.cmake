# Installation layout and the Debian package: the dialog application, the
# command-line writer and the device simulator, with the desktop entry and
# the icon for the dialog. Included last, when every target is known.
include(GNUInstallDirs)

foreach(program KXB710Writer kxb710 kxb710-sim)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()

if(TARGET KXB710Writer AND NOT WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/res/KXB710Writer.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    foreach(size 16 32 48)
        install(FILES ${PROJECT_SOURCE_DIR}/res/icons/kxb710writer-${size}.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                RENAME kxb710writer.png)
    endforeach()
endif()

set(KXB_PACKAGE_MAINTAINER "KXB710Writer maintainers <maintainers@kxb710writer.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kxb710writer)
set(CPACK_PACKAGE_VENDOR "KXB710Writer maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware writer for the KXB710 over a serial port")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Writes DSP (k7d) and FPGA (k7f) firmware images into a KXB710 over a serial line: "
    "a desktop dialog (KXB710Writer), a command-line writer (kxb710) and a device "
    "simulator (kxb710-sim) for trying both without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KXB_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window-system plugins come in a package of their own, which the
# library scan cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-ipafont-gothic)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
