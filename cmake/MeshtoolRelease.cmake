# What the Windows zip needs beyond the build itself: the version header, a
# stripped executable whose debug information stays in the build folder, and
# a README that Notepad shows with its line breaks.

set(MESHTOOL_COPYRIGHT "Copyright (C) 2026 the meshtool developers")

# One generated header carries the version to the C++ code and to the
# resource script; every target sees its folder.
set(MESHTOOL_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/MeshtoolVersion.h.in"
  "${MESHTOOL_GENERATED_DIR}/MeshtoolVersion.h" @ONLY)
include_directories("${MESHTOOL_GENERATED_DIR}")

# Moves TARGET's debug information into TARGET_FILE.debug beside it right
# after the link, and leaves a debug link (name and checksum of that file) in
# the executable, through which gdb and objdump find the symbols again. The
# build folder's executable is then the very file the zip ships, so the tests
# run what users get.
function(meshtool_split_debug_info TARGET)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "meshtool_split_debug_info: no objcopy for this toolchain")
  endif()
  add_custom_command(TARGET ${TARGET} POST_BUILD
    COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug
      "$<TARGET_FILE:${TARGET}>" "$<TARGET_FILE:${TARGET}>.debug"
    COMMAND "${CMAKE_OBJCOPY}" --strip-all
      "--add-gnu-debuglink=$<TARGET_FILE:${TARGET}>.debug" "$<TARGET_FILE:${TARGET}>"
    VERBATIM)
endfunction()

# Writes SOURCE to OUTPUT with CR LF line ends at build time, for text files
# that go into the Windows zip; the repository copy keeps LF.
function(meshtool_crlf_copy TARGET SOURCE OUTPUT)
  add_custom_command(OUTPUT "${OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${SOURCE}" "-DOUTPUT=${OUTPUT}"
      -P "${PROJECT_SOURCE_DIR}/cmake/MeshtoolCrlf.cmake"
    DEPENDS "${SOURCE}" "${PROJECT_SOURCE_DIR}/cmake/MeshtoolCrlf.cmake"
    VERBATIM)
  add_custom_target(${TARGET} ALL DEPENDS "${OUTPUT}")
endfunction()
