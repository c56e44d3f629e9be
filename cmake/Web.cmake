# The web page's WebAssembly (make web): the engine, the system's modules with the
# browser's platform layer (src/platform/web) and the page's run on one port (src/web),
# and the simulated unit of the sample page (the simulator's own unit logic, tools/unit_sim,
# with a driver for the page). Built by emscripten with ASYNCIFY, so that the engine's
# blocking reads, writes and pauses wait on the browser's promises.
#
# engine.js/.wasm keep the exact times; engine-testtime.js/.wasm divide them by
# KESTRANE_TEST_TIME_DIVISOR, for the browser tests, as the test-time tool does.
set(web_platform_dir src/platform/web)
set(web_platform_sources src/ComPortAPI.cpp src/PortDiagnosis.cpp src/PortList.cpp src/DecimalAnswer.cpp
    src/TestTime.cpp src/EngineReport.cpp src/VisibleText.cpp
    ${web_platform_dir}/SerialDevice.cpp ${web_platform_dir}/Platform.cpp ${web_platform_dir}/FleetProcess.cpp)
# The typed core of the modes for several units, with the tool's run on one port: the
# page's engine runs that, and its record of a run is made of that core's events.
set(web_fleet_sources src/fleet/Events.cpp src/fleet/Outcome.cpp src/fleet/UnitState.cpp src/fleet/Verdict.cpp
    src/fleet/EventLines.cpp src/fleet/PortRun.cpp src/fleet/WorkerReport.cpp)
set(web_page_sources src/web/PageEngine.cpp src/web/PageRecord.cpp src/web/PagePort.cpp src/web/PageImages.cpp)

find_path(KESTRANE_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT KESTRANE_JSON_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp is missing: run scripts/install-build-tools.sh (Debian's nlohmann-json3-dev)")
endif()
set(KESTRANE_JSON_INCLUDE "${CMAKE_BINARY_DIR}/json-include")
file(MAKE_DIRECTORY "${KESTRANE_JSON_INCLUDE}")
file(CREATE_LINK "${KESTRANE_JSON_DIR}/nlohmann" "${KESTRANE_JSON_INCLUDE}/nlohmann" SYMBOLIC)

# Each instance is one run on one port, its own memory and globals: the factory makes
# one per run. Standard output and standard error go to the page byte for byte.
set(web_link_options
    -sMODULARIZE=1 -sALLOW_MEMORY_GROWTH=1
    -sINITIAL_MEMORY=33554432 -sFILESYSTEM=0 -sENVIRONMENT=web,node -sINVOKE_RUN=0
    -sEXPORTED_RUNTIME_METHODS=ccall,UTF8ToString,stringToUTF8
    "--js-library=${CMAKE_SOURCE_DIR}/${web_platform_dir}/library_kestrane.js")

# The engine carries no image text: the page writes the texts into each instance
# (src/web/PageImages.cpp), from a packed copy it carries once.
set(page_image_sizes "${CMAKE_BINARY_DIR}/firmware/PageImageSizes.h")
add_custom_command(
  OUTPUT "${page_image_sizes}"
  COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${page_image_sizes}" -P "${CMAKE_SOURCE_DIR}/cmake/PageImageSizes.cmake"
          ${KESTRANE_IMAGE_FILES}
  DEPENDS ${KESTRANE_IMAGE_FILES} "${CMAKE_SOURCE_DIR}/cmake/PageImageSizes.cmake"
          "${CMAKE_SOURCE_DIR}/cmake/ScriptFiles.cmake"
          "${CMAKE_BINARY_DIR}/firmware/BinImage.h"
  COMMENT "Noting the image text lengths for the page's engine")
# One target makes it for both engines: a command that each engine target listed would
# run twice at once in a parallel build, each removing the other's temporary file.
add_custom_target(page_image_sizes DEPENDS "${page_image_sizes}")
# Which files the page packs, for the page's build (web/build.mjs).
file(WRITE "${CMAKE_BINARY_DIR}/page-images.txt" "")
foreach(file IN LISTS KESTRANE_IMAGE_FILES)
  file(APPEND "${CMAKE_BINARY_DIR}/page-images.txt" "${file}\n")
endforeach()

# The run on one port (PageEngine.cpp), the page's record of its run (PageRecord.cpp), the
# image texts (PageImages.cpp).
string(JOIN "," web_engine_exports
       _kestrane_port _kestrane_list _kestrane_upgrade _kestrane_build
       _kestrane_record_start _kestrane_record_add _kestrane_record_event _kestrane_record_run_ended
       _kestrane_record_stopped _kestrane_record_upgrade _kestrane_record_retry _kestrane_record_unit
       _kestrane_record_lines
       _kestrane_image_count _kestrane_image_text _kestrane_image_length _kestrane_image_name
       _kestrane_image_sha256)

function(kestrane_web_engine name divisor)
  add_executable(${name} ${web_page_sources} ${web_fleet_sources} ${web_platform_sources})
  add_dependencies(${name} page_image_sizes)
  target_include_directories(${name} PRIVATE src src/fleet src/web ${web_platform_dir})
  target_include_directories(${name} SYSTEM PRIVATE "${KESTRANE_JSON_INCLUDE}")
  target_link_libraries(${name} PRIVATE kestrane_logic)
  target_compile_definitions(${name} PRIVATE KESTRANE_TIME_DIVISOR=${divisor})
  if(KESTRANE_SAMPLE_IMAGES)
    target_compile_definitions(${name} PRIVATE KESTRANE_SAMPLE_IMAGES=1)
  endif()
  if(KESTRANE_SAMPLE_IMAGES OR divisor GREATER 1)
    target_compile_definitions(${name} PRIVATE KESTRANE_SIMULATED_PORTS_ONLY=1)
  endif()
  target_link_options(${name} PRIVATE ${web_link_options} -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=65536
                      -sEXPORT_NAME=createKestraneEngine
                      -sEXPORTED_FUNCTIONS=${web_engine_exports})
  set_target_properties(${name} PROPERTIES SUFFIX ".js"
                        LINK_DEPENDS "${CMAKE_SOURCE_DIR}/${web_platform_dir}/library_kestrane.js")
endfunction()
kestrane_web_engine(engine 1)
kestrane_web_engine(engine-testtime ${KESTRANE_TEST_TIME_DIVISOR})

set(sim_dir tools/unit_sim)
add_executable(unit-sim-web ${sim_dir}/Unit.cpp ${sim_dir}/PacedInput.cpp ${sim_dir}/Transmitter.cpp
               ${sim_dir}/SimOptions.cpp ${sim_dir}/EscapedText.cpp ${sim_dir}/EventLog.cpp
               ${sim_dir}/ImageRecorder.cpp ${sim_dir}/web/PseudoTerminal.cpp ${sim_dir}/web/SimulatedUnit.cpp)
target_link_options(unit-sim-web PRIVATE ${web_link_options} -sEXPORT_NAME=createSimulatedUnit
                    -sEXPORTED_FUNCTIONS=_sim_start,_sim_hear,_sim_tick,_sim_holds,_sim_gone,_malloc,_free)
set_target_properties(unit-sim-web PROPERTIES SUFFIX ".js"
                      LINK_DEPENDS "${CMAKE_SOURCE_DIR}/${web_platform_dir}/library_kestrane.js")
