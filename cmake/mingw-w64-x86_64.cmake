# Cross build for 64-bit Windows with Debian's MinGW-w64 (the -posix thread model, which
# std::thread and std::mutex need), tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: no libstdc++, libgcc or winpthread DLLs to find at run time. Qt for
# MinGW and the programs linking it share those DLLs instead (one C++ runtime in the process):
# scripts/build-windows-qt sets VEXO_MINGW_STATIC OFF in the copy it builds Qt with.
if(NOT DEFINED VEXO_MINGW_STATIC OR VEXO_MINGW_STATIC)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()

find_program(VEXO_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(VEXO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VEXO_WINE})
endif()
