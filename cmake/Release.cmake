# How a program is built for a release archive (-DKESTRANE_RELEASE=ON, the Makefile's
# `make release`, in build folders of its own): the same program from any clone at any
# path, at any time, and one that runs where nothing of this build is installed.
#
# - No build paths: __FILE__ and any other file name the compiler records are written
#   relative to the source tree and the build folder.
# - No symbols, no debug information in what ships (Release mode, and stripped).
# - Linux (x86-64 and aarch64): statically linked (KESTRANE_STATIC), C library included:
#   a program needs nothing of the system but its kernel, whatever its C library and its
#   version. The release refuses a program with a dynamic section
#   (scripts/release/check-static.sh).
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
  if(NOT WIN32 AND NOT KESTRANE_STATIC)
    message(FATAL_ERROR "KESTRANE_RELEASE links the Linux programs statically: it goes with neither sanitizers "
                        "nor -DKESTRANE_STATIC=OFF")
  endif()
endif()
