# Provides GTest::gtest. Natively the distribution's prebuilt library is used.
# When cross compiling there is no prebuilt library for the target, so the
# distribution's GoogleTest sources are compiled with the cross compiler.

set(MESHTOOL_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
  "GoogleTest source tree used for cross builds")

if(CMAKE_CROSSCOMPILING)
  if(NOT EXISTS "${MESHTOOL_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR
      "GoogleTest sources not found in ${MESHTOOL_GOOGLETEST_SOURCE_DIR} "
      "(Debian package googletest); run scripts/setup-debian.sh")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory("${MESHTOOL_GOOGLETEST_SOURCE_DIR}"
    "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
