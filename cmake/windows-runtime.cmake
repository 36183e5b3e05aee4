# What the Windows dialog needs beside it at run time, and nothing more: the
# three shared Qt libraries, the Windows platform and style plugins, and the
# MinGW runtime the Qt libraries were linked against. They are copied into
# the build's program folder, so that the programs and tests run there under
# Wine exactly as they will on a user's machine, and installed beside the
# programs for the installer and the ZIP.
set(KXB_QT_RUNTIME_LIBRARIES Qt6::Core Qt6::Gui Qt6::Widgets)
set(KXB_QT_RUNTIME_PLUGINS
    platforms Qt6::QWindowsIntegrationPlugin
    styles Qt6::QWindowsVistaStylePlugin)

set(KXB_MINGW_RUNTIME_DLLS)
foreach(dll libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
        message(FATAL_ERROR "MinGW runtime library ${dll} not found")
    endif()
    file(REAL_PATH "${found}" found)
    list(APPEND KXB_MINGW_RUNTIME_DLLS ${found})
endforeach()

set(copies)
foreach(library ${KXB_QT_RUNTIME_LIBRARIES} Qt6::Test)
    if(TARGET ${library})
        list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy_if_different
             $<TARGET_FILE:${library}> ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    endif()
endforeach()
foreach(dll ${KXB_MINGW_RUNTIME_DLLS})
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy_if_different
         ${dll} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endforeach()
while(KXB_QT_RUNTIME_PLUGINS)
    list(POP_FRONT KXB_QT_RUNTIME_PLUGINS folder plugin)
    list(APPEND copies
         COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${folder}
         COMMAND ${CMAKE_COMMAND} -E copy_if_different
             $<TARGET_FILE:${plugin}> ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${folder})
    install(FILES $<TARGET_FILE:${plugin}> DESTINATION ${CMAKE_INSTALL_BINDIR}/${folder})
endwhile()
add_custom_target(kxb_windows_runtime ALL ${copies} VERBATIM)
add_dependencies(KXB710Writer kxb_windows_runtime)

foreach(library ${KXB_QT_RUNTIME_LIBRARIES})
    install(FILES $<TARGET_FILE:${library}> DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
install(FILES ${KXB_MINGW_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})

# The Qt libraries are shipped as shared libraries under the LGPL; their
# licence texts go with them.
get_target_property(KXB_QT_CORE_LOCATION Qt6::Core LOCATION)
get_filename_component(KXB_QT_PREFIX "${KXB_QT_CORE_LOCATION}" DIRECTORY)
get_filename_component(KXB_QT_PREFIX "${KXB_QT_PREFIX}" DIRECTORY)
if(EXISTS ${KXB_QT_PREFIX}/LICENSES)
    install(DIRECTORY ${KXB_QT_PREFIX}/LICENSES/ DESTINATION licenses/Qt)
endif()
