# Running the Windows build's programs under Wine: writes the wrapper that the
# toolchain file named as CMAKE_CROSSCOMPILING_EMULATOR, and a CTest fixture
# that prepares the prefix and starts one wineserver for the whole test run.

find_program(MESHTOOL_WINE wine REQUIRED)
find_program(MESHTOOL_WINESERVER wineserver
  PATHS /usr/lib/wine /usr/lib/i386-linux-gnu/wine /usr/lib/x86_64-linux-gnu/wine
  REQUIRED)
find_program(MESHTOOL_WINEBOOT wineboot REQUIRED)

# A throwaway prefix per build folder; deleting the build folder removes it.
set(MESHTOOL_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")

configure_file("${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in"
  "${CMAKE_BINARY_DIR}/wine-run.sh"
  @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                   GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(MESHTOOL_BUILD_TESTS)
  add_test(NAME wine_start COMMAND "${CMAKE_BINARY_DIR}/wine-run.sh" --start)
  add_test(NAME wine_stop COMMAND "${CMAKE_BINARY_DIR}/wine-run.sh" --stop)
  set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)
  set(MESHTOOL_TEST_FIXTURES wine)
endif()
