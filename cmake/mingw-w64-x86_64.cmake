# Cross build for 64-bit Windows with MinGW-w64, tests run under Wine.
#   cmake -S . -B build-windows -G Ninja \
#       -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DKXB_BUILD_UI=OFF
#
# With a Qt 6 built for MinGW-w64 the dialog is built as well: configure
# through Qt's toolchain file and let it load this one,
#   -DCMAKE_TOOLCHAIN_FILE=<qt>/lib/cmake/Qt6/qt.toolchain.cmake
#   -DQT_CHAINLOAD_TOOLCHAIN_FILE=<this file>
#
# The "-posix" compilers are used on purpose: the "-win32" threading model has
# no std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KXB_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KXB_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KXB_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KXB_MINGW_TRIPLE}-windres)

# Static executables need no MinGW runtime DLLs beside them, neither on a
# user's machine nor in a Wine prefix.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Libraries for the target come from the MinGW tree only, so that nothing
# built for the build machine is linked in by mistake.
set(CMAKE_FIND_ROOT_PATH /usr/${KXB_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# SQLite for the target is built by scripts/sqlite-mingw.sh into a folder of
# its own, passed as KXB_MINGW_SQLITE_DIR. Its header and library are named
# outright for find_package(SQLite3), so that every other search for the
# target stays in the MinGW tree.
#   -DKXB_MINGW_SQLITE_DIR=$(scripts/sqlite-mingw.sh | tail -n 1)
if(KXB_MINGW_SQLITE_DIR)
    set(SQLite3_INCLUDE_DIR ${KXB_MINGW_SQLITE_DIR}/include
        CACHE PATH "SQLite headers for the target" FORCE)
    set(SQLite3_LIBRARY ${KXB_MINGW_SQLITE_DIR}/lib/libsqlite3.a
        CACHE FILEPATH "SQLite library for the target" FORCE)
endif()

# libpq for the target is built by scripts/libpq-mingw.sh, as static
# libraries, into a folder of its own, passed as KXB_MINGW_LIBPQ_DIR, and
# named outright for find_package(PostgreSQL) as SQLite's are. A static libpq
# needs PostgreSQL's support libraries and the Windows libraries of sockets
# (ws2_32), of the SSPI login (secur32), of the user's folders (shell32, for
# the password file) and of the user's name (advapi32), which the top
# CMakeLists adds to the imported target.
#   -DKXB_MINGW_LIBPQ_DIR=$(scripts/libpq-mingw.sh | tail -n 1)
if(KXB_MINGW_LIBPQ_DIR)
    set(PostgreSQL_INCLUDE_DIR ${KXB_MINGW_LIBPQ_DIR}/include
        CACHE PATH "libpq headers for the target" FORCE)
    set(PostgreSQL_LIBRARY ${KXB_MINGW_LIBPQ_DIR}/lib/libpq.a
        CACHE FILEPATH "libpq for the target" FORCE)
    set(KXB_LIBPQ_STATIC_DEPENDENCIES
        ${KXB_MINGW_LIBPQ_DIR}/lib/libpgcommon.a ${KXB_MINGW_LIBPQ_DIR}/lib/libpgport.a
        ws2_32 secur32 shell32 advapi32)
endif()

# CLI11 is header-only, so the build machine's copy serves the target as well.
# Its package points at /usr/include, which must not reach the cross compiler
# (the build machine's C library lives there), so a folder that holds nothing
# but CLI11 stands in for it.
get_property(KXB_IN_TRY_COMPILE GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT KXB_IN_TRY_COMPILE AND EXISTS /usr/include/CLI/CLI.hpp)
    set(KXB_HEADER_ONLY_ROOT ${CMAKE_BINARY_DIR}/header-only-packages)
    if(NOT EXISTS ${KXB_HEADER_ONLY_ROOT}/include/CLI)
        file(MAKE_DIRECTORY ${KXB_HEADER_ONLY_ROOT}/include)
        file(CREATE_LINK /usr/include/CLI ${KXB_HEADER_ONLY_ROOT}/include/CLI SYMBOLIC)
        file(GLOB KXB_CLI11_PACKAGE_FILES /usr/share/cmake/CLI11/*.cmake)
        file(COPY ${KXB_CLI11_PACKAGE_FILES} DESTINATION ${KXB_HEADER_ONLY_ROOT}/share/cmake/CLI11)
    endif()
    set(CLI11_DIR ${KXB_HEADER_ONLY_ROOT}/share/cmake/CLI11 CACHE PATH "CLI11 package for the target")
endif()

# Test programs run under Wine, in a prefix of the build's own so that a test
# run neither needs nor changes the user's ~/.wine. The .NET and browser
# engines are never needed and would otherwise be offered for download.
# toml++ likewise: its headers serve the target; its package file would
# name the build machine's library, which the project does not use.
if(NOT KXB_IN_TRY_COMPILE AND EXISTS /usr/include/toml++/toml.h)
    set(KXB_HEADER_ONLY_ROOT ${CMAKE_BINARY_DIR}/header-only-packages)
    if(NOT EXISTS ${KXB_HEADER_ONLY_ROOT}/include/toml++)
        file(MAKE_DIRECTORY ${KXB_HEADER_ONLY_ROOT}/include)
        file(CREATE_LINK /usr/include/toml++ ${KXB_HEADER_ONLY_ROOT}/include/toml++ SYMBOLIC)
    endif()
    set(KXB_TOMLPP_INCLUDE_DIR ${KXB_HEADER_ONLY_ROOT}/include CACHE PATH "toml++ headers for the target")
endif()

set(KXB_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix the tests run in")
# The environment every Wine run of the tests takes: as the emulator's
# prefix, and as the ENVIRONMENT of tests that start Wine themselves. Wine
# reads the Linux side's file names and arguments in the locale's encoding,
# so the tests' folders named in Japanese need a UTF-8 one, whatever the
# caller's.
set(KXB_WINE_ENVIRONMENT WINEPREFIX=${KXB_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    LC_ALL=C.UTF-8)
set(CMAKE_CROSSCOMPILING_EMULATOR env ${KXB_WINE_ENVIRONMENT} wine)
