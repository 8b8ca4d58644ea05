# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, for std::thread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MH_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MH_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MH_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MH_MINGW_PREFIX}-windres)
set(CMAKE_AR ${MH_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MH_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the cross root only; programs (python3, icotool) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${MH_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

