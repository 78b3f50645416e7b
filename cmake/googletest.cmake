# GoogleTest for the tests. A cross build finds none for its target and
# builds it from Debian's sources instead.
find_package(GTest QUIET)
if(NOT GTest_FOUND AND EXISTS /usr/src/googletest/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
elseif(NOT GTest_FOUND)
  message(FATAL_ERROR "The tests need GoogleTest, which is not installed. On Debian: "
                      "apt-get install libgtest-dev (scripts/test.sh does it when run as root). "
                      "To build only the tool and the library, configure with -DDEDUP_TESTS=OFF.")
endif()
include(GoogleTest)
