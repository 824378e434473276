# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX-threads flavour, so std::thread
# and std::mutex work). The libraries built by scripts/windows/build-deps.sh sit in one prefix:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DQINGTONG_WIN_PREFIX=<prefix>     (or QINGTONG_WIN_PREFIX in the environment)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triple x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-gcc-ranlib-posix CACHE FILEPATH "")

# QINGTONG_WIN_QT_PREFIX: a Qt built by scripts/windows/build-qt.sh, for the window.
# try_compile projects load this file again without the cache: hand both prefixes on.
foreach(_var QINGTONG_WIN_PREFIX QINGTONG_WIN_QT_PREFIX)
  if(NOT ${_var} AND DEFINED ENV{${_var}})
    set(${_var} "$ENV{${_var}}")
  endif()
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ${_var})
endforeach()

# Libraries, headers and packages come only from the prefixes and from mingw's own folder, never
# from the Linux system; programs (the host tools) from the Linux system.
set(CMAKE_FIND_ROOT_PATH ${QINGTONG_WIN_PREFIX} ${QINGTONG_WIN_QT_PREFIX} /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(PREPEND CMAKE_PREFIX_PATH ${QINGTONG_WIN_PREFIX} ${QINGTONG_WIN_QT_PREFIX})
if(QINGTONG_WIN_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${QINGTONG_WIN_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# Tests and test discovery run the .exe files through wine.
find_program(QINGTONG_WINE wine)
if(QINGTONG_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QINGTONG_WINE})
endif()

# Programs that need no mingw DLLs beside them: the GCC runtime, libstdc++ and winpthread
# linked in statically. -static makes the linker take libwinpthread.a (and zlib's libz.a) rather than
# their import libraries; the system's DLLs have import libraries only, so they stay DLLs.
# QINGTONG_WIN_STATIC_RUNTIME=OFF links the runtime as DLLs instead (shared Qt is built that
# way: DLLs that pass C++ objects between them should share one runtime).
if(NOT DEFINED QINGTONG_WIN_STATIC_RUNTIME AND DEFINED ENV{QINGTONG_WIN_STATIC_RUNTIME})
  set(QINGTONG_WIN_STATIC_RUNTIME "$ENV{QINGTONG_WIN_STATIC_RUNTIME}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QINGTONG_WIN_STATIC_RUNTIME)
if(NOT DEFINED QINGTONG_WIN_STATIC_RUNTIME OR QINGTONG_WIN_STATIC_RUNTIME)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
  # FindZLIB would take mingw's import library (zlib1.dll) by its full path, past -static.
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
