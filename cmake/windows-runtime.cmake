# What the Windows dialog needs beside it at run time, and nothing more: the
# three shared Qt libraries, the Windows platform and style plugins, and the
# MinGW runtime the Qt libraries were linked against. They are copied,
# stripped, into the build's program folder, so that the programs and tests
# run there under Wine exactly as they will on a user's machine, and those
# copies are installed beside the programs for the installer and the ZIP.
# (Qt Test is copied for the dialog's tests but never installed.)

# Pairs of a file to ship and its folder below the programs' folder ("." for
# the folder itself).
set(KXB_RUNTIME_FILES
    $<TARGET_FILE:Qt6::Core> .
    $<TARGET_FILE:Qt6::Gui> .
    $<TARGET_FILE:Qt6::Widgets> .
    $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> platforms
    $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> styles)
foreach(dll libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
        message(FATAL_ERROR "MinGW runtime library ${dll} not found")
    endif()
    file(REAL_PATH "${found}" found)
    list(APPEND KXB_RUNTIME_FILES ${found} .)
endforeach()

set(KXB_TEST_RUNTIME_FILES)
if(TARGET Qt6::Test)
    set(KXB_TEST_RUNTIME_FILES $<TARGET_FILE:Qt6::Test> .)
endif()

set(stripped_copies)
foreach(files KXB_RUNTIME_FILES KXB_TEST_RUNTIME_FILES)
    set(pairs ${${files}})
    while(pairs)
        list(POP_FRONT pairs file folder)
        # The file name of a generator expression is only known at build time,
        # so each copy is named after the target or the file.
        if(file MATCHES "^\\$<TARGET_FILE:(.+)>$")
            set(name $<TARGET_FILE_NAME:${CMAKE_MATCH_1}>)
            string(REPLACE "::" "_" stamp ${CMAKE_MATCH_1})
        else()
            get_filename_component(name ${file} NAME)
            set(stamp ${name})
        endif()
        set(copy ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${folder}/${name})
        set(stamp_file ${CMAKE_BINARY_DIR}/runtime-stamps/${stamp})
        add_custom_command(OUTPUT ${stamp_file}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${folder}
            COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${copy} ${file}
            COMMAND ${CMAKE_COMMAND} -E touch ${stamp_file}
            DEPENDS ${file}
            VERBATIM)
        list(APPEND stripped_copies ${stamp_file})
        if(files STREQUAL "KXB_RUNTIME_FILES")
            install(FILES ${copy} DESTINATION ${CMAKE_INSTALL_BINDIR}/${folder})
        endif()
    endwhile()
endforeach()
add_custom_target(kxb_windows_runtime ALL DEPENDS ${stripped_copies})
add_dependencies(KXB710Writer kxb_windows_runtime)

# The Qt libraries are shipped as shared libraries under the LGPL; their
# licence texts go with them.
get_target_property(KXB_QT_CORE_LOCATION Qt6::Core LOCATION)
get_filename_component(KXB_QT_PREFIX "${KXB_QT_CORE_LOCATION}" DIRECTORY)
get_filename_component(KXB_QT_PREFIX "${KXB_QT_PREFIX}" DIRECTORY)
if(EXISTS ${KXB_QT_PREFIX}/LICENSES)
    install(DIRECTORY ${KXB_QT_PREFIX}/LICENSES/ DESTINATION licenses/Qt)
endif()
