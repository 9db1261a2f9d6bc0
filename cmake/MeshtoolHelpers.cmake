# Helpers shared by the subdirectory CMakeLists.

# Collects the sources matching GLOB_PATTERNS (relative to the calling
# directory) into OUT_VAR. Files listed after EXCLUDE are dropped. The glob
# re-runs at build time, so adding a file needs no CMake edit. When nothing
# matches, a generated empty translation unit stands in, so a library whose
# sources have not been written yet still builds and links;
# PLACEHOLDER_MAIN makes that unit an empty program.
function(meshtool_glob_sources OUT_VAR)
  cmake_parse_arguments(ARG "PLACEHOLDER_MAIN" "" "GLOB_PATTERNS;EXCLUDE" ${ARGN})
  set(patterns)
  foreach(pattern IN LISTS ARG_GLOB_PATTERNS)
    list(APPEND patterns "${CMAKE_CURRENT_SOURCE_DIR}/${pattern}")
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${excluded}")
  endforeach()
  if(NOT sources)
    set(placeholder "${CMAKE_CURRENT_BINARY_DIR}/Placeholder_${OUT_VAR}.cpp")
    if(ARG_PLACEHOLDER_MAIN)
      set(placeholder_text "int main() { return 0; }")
    else()
      set(placeholder_text "namespace { [[maybe_unused]] int GPlaceholder; }")
    endif()
    file(CONFIGURE OUTPUT "${placeholder}"
      CONTENT "// Stands in until this directory has sources of its own.\n${placeholder_text}\n"
      @ONLY)
    set(sources "${placeholder}")
  endif()
  list(SORT sources)
  set(${OUT_VAR} ${sources} PARENT_SCOPE)
endfunction()

# Applies the project's warning set to one of our own targets. Third-party
# code (GoogleTest built from source) does not get -Werror.
function(meshtool_target_defaults TARGET)
  target_compile_options(${TARGET} PRIVATE ${MESHTOOL_WARNING_FLAGS})
  target_compile_features(${TARGET} PUBLIC cxx_std_17)
endfunction()
