# Cross-builds the Windows x64 console program with Debian's mingw-w64 (POSIX threads model),
# linked statically so that hnctl.exe and the tests run without any DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${HN_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_EXE_LINKER_FLAGS_MINSIZEREL_INIT "-s")

# nlohmann/json is header-only: its Debian package serves every target. Its CMake package is
# mirrored under a private prefix so that only the nlohmann/ headers, never the rest of the
# host's /usr/include, reach the cross compiler.
set(HN_NLOHMANN_PREFIX ${CMAKE_BINARY_DIR}/mingw-host-headers)
if(EXISTS /usr/include/nlohmann AND NOT EXISTS ${HN_NLOHMANN_PREFIX}/include/nlohmann)
  file(MAKE_DIRECTORY ${HN_NLOHMANN_PREFIX}/include ${HN_NLOHMANN_PREFIX}/share/cmake)
  file(CREATE_LINK /usr/include/nlohmann ${HN_NLOHMANN_PREFIX}/include/nlohmann SYMBOLIC)
  file(CREATE_LINK /usr/share/cmake/nlohmann_json ${HN_NLOHMANN_PREFIX}/share/cmake/nlohmann_json
       SYMBOLIC)
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${HN_NLOHMANN_PREFIX})
