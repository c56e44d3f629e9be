# --version in every program, and on Windows the version resource and the application
# manifest of every .exe. Included after the programs are defined.
#
# The source's version (cmake/BuildVersion.cmake) is read from git at every build, so a
# new commit shows without configuring again; the header is rewritten only when it changes.

set(KESTRANE_VERSIONED_PROGRAMS KestraneFwUpgrade KestraneFwUpgrade-testtime KestraneFwUpgrade-testtime-firmware-dir
    fwimage web-package)

set(build_version_header "${CMAKE_BINARY_DIR}/version/BuildVersion.h")
add_custom_target(kestrane_build_version
  COMMAND ${CMAKE_COMMAND} "-DSOURCE_DIR=${CMAKE_SOURCE_DIR}" "-DOUTPUT=${build_version_header}"
          -P "${CMAKE_SOURCE_DIR}/cmake/BuildVersion.cmake"
  BYPRODUCTS "${build_version_header}"
  COMMENT "Reading the source's version from git"
  VERBATIM)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(compiler_name "GCC")
else()
  set(compiler_name "${CMAKE_CXX_COMPILER_ID}")
endif()
add_library(kestrane_version STATIC src/version/Version.cpp)
add_dependencies(kestrane_version kestrane_build_version)
target_include_directories(kestrane_version PUBLIC src/version PRIVATE "${CMAKE_BINARY_DIR}")
target_link_libraries(kestrane_version PRIVATE kestrane_logic)
target_compile_definitions(kestrane_version PRIVATE
  "KESTRANE_TARGET_SYSTEM=\"${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}\""
  "KESTRANE_COMPILER=\"${compiler_name} ${CMAKE_CXX_COMPILER_VERSION}\"")

foreach(program IN LISTS KESTRANE_VERSIONED_PROGRAMS)
  target_link_libraries(${program} PRIVATE kestrane_version)
endforeach()
# --version among the options of the modes for several units.
target_link_libraries(kestrane_fleet PUBLIC kestrane_version)

if(WIN32)
  # The firmware version, as the programs carry it.
  file(STRINGS "${CMAKE_SOURCE_DIR}/src/KestraneFwUpgrade.h" firmware_line
       REGEX "^#define FIRMWARE_VERSION_TO_UPLOAD \"[0-9]+\\.[0-9]+\\.[0-9]+\"")
  if(NOT firmware_line MATCHES "\"([0-9]+)\\.([0-9]+)\\.([0-9]+)\"")
    message(FATAL_ERROR "src/KestraneFwUpgrade.h holds no FIRMWARE_VERSION_TO_UPLOAD of the form \"X.Y.Z\"")
  endif()
  set(KESTRANE_FIRMWARE_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
  set(KESTRANE_RC_FIRMWARE_NUMBERS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
  set(KESTRANE_RC_MANIFEST "${CMAKE_SOURCE_DIR}/cmake/windows/KestraneFwUpgrade.manifest")
  if(KESTRANE_SAMPLE_IMAGES)
    set(sample_note " - SAMPLE build: synthetic images, for the tests and the demo only")
    set(KESTRANE_RC_PRODUCT_VERSION "${KESTRANE_FIRMWARE_VERSION} SAMPLE")
    set(KESTRANE_RC_SPECIAL_BUILD "0x20L")
    set(KESTRANE_RC_SPECIAL_BUILD_VALUE
        "      VALUE \"SpecialBuild\", \"SAMPLE: synthetic images, for the tests and the demo only\"")
  else()
    set(sample_note "")
    set(KESTRANE_RC_PRODUCT_VERSION "${KESTRANE_FIRMWARE_VERSION}")
    set(KESTRANE_RC_SPECIAL_BUILD "0x0L")
    set(KESTRANE_RC_SPECIAL_BUILD_VALUE "")
  endif()
  set(description_KestraneFwUpgrade "Upgrades a 6G SDI extender over fiber to firmware ${KESTRANE_FIRMWARE_VERSION}")
  set(description_KestraneFwUpgrade-testtime
      "KestraneFwUpgrade with pauses and time-outs divided by ${KESTRANE_TEST_TIME_DIVISOR}, for the tests only")
  set(description_KestraneFwUpgrade-testtime-firmware-dir
      "KestraneFwUpgrade-testtime with the port rule of a build of real images, for the tests only")
  set(description_fwimage "Shows how KestraneFwUpgrade assembles an Intel HEX image file")
  set(description_web-package "Writes the web firmware package of firmware ${KESTRANE_FIRMWARE_VERSION}")

  # windres runs straight from a command of our own: the C++ options of the programs are
  # no options of the resource compiler.
  foreach(program IN LISTS KESTRANE_VERSIONED_PROGRAMS)
    set(KESTRANE_RC_PROGRAM "${program}")
    set(KESTRANE_RC_DESCRIPTION "${description_${program}}${sample_note}")
    set(rc_file "${CMAKE_BINARY_DIR}/version/${program}.rc")
    set(rc_object "${CMAKE_BINARY_DIR}/version/${program}.rc.o")
    configure_file("${CMAKE_SOURCE_DIR}/cmake/windows/VersionInfo.rc.in" "${rc_file}" @ONLY)
    add_custom_command(
      OUTPUT "${rc_object}"
      COMMAND "${CMAKE_RC_COMPILER}" "--preprocessor=${CMAKE_CXX_COMPILER}" --preprocessor-arg=-E
              --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED "-I${CMAKE_BINARY_DIR}"
              -O coff -i "${rc_file}" -o "${rc_object}"
      DEPENDS "${rc_file}" "${KESTRANE_RC_MANIFEST}" "${build_version_header}"
      COMMENT "Compiling the version resource of ${program}.exe"
      VERBATIM)
    set_source_files_properties("${rc_object}" PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
    target_sources(${program} PRIVATE "${rc_object}")
  endforeach()
endif()
