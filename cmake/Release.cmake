# How a program is built for a release archive (-DKESTRANE_RELEASE=ON, the Makefile's
# `make release`, in build folders of its own): the same program from any clone at any
# path, at any time, and one that runs where nothing of this build is installed.
#
# - No build paths: __FILE__ and any other file name the compiler records are written
#   relative to the source tree and the build folder.
# - No symbols, no debug information in what ships (Release mode, and stripped).
# - Linux: the C++ runtime and libgcc are linked in; the programs need only the system's
#   C library (glibc). It stays dynamic: the tool names the user and the group that own a
#   serial device, and a statically linked glibc loads the system's name-service modules
#   into itself for that (here a group that /etc/group does not hold crashed such a
#   program). The oldest glibc each program runs with is written into the archive's
#   README.txt.
# - Windows: no link time in the PE header.
option(KESTRANE_RELEASE "Build the programs as a release archive ships them" OFF)

if(WIN32)
  # Every Windows program, test builds too: the PE header then holds no time of linking.
  add_link_options(-Wl,--no-insert-timestamp)
endif()

if(KESTRANE_RELEASE)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
    message(FATAL_ERROR "KESTRANE_RELEASE needs -DCMAKE_BUILD_TYPE=Release")
  endif()
  # The later map wins where both match: the build folder lies inside the source tree.
  add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}=." "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
  add_link_options(-s)
  if(NOT WIN32)
    add_link_options(-static-libstdc++ -static-libgcc)
  endif()
endif()
