# The Windows DLLs: cross-built for both widths with mingw-w64 (in
# build/win32 and build/win64) and run under wine on every reference run.
# The tests carry the label "wine": a machine without wine leaves them out
# with `ctest -LE wine`.
find_program(SLURRYSIM_MINGW32_CXX i686-w64-mingw32-g++)
find_program(SLURRYSIM_MINGW64_CXX x86_64-w64-mingw32-g++)
find_program(SLURRYSIM_MINGW_OBJDUMP x86_64-w64-mingw32-objdump)
find_program(SLURRYSIM_WINE wine)
set(windows_default ON)
if(NOT SLURRYSIM_MINGW32_CXX OR NOT SLURRYSIM_MINGW64_CXX OR NOT SLURRYSIM_MINGW_OBJDUMP OR SLURRYSIM_SANITIZE)
  set(windows_default OFF)
endif()
option(SLURRYSIM_WINDOWS "Cross-build the Windows DLLs and test them under wine" ${windows_default})
if(NOT SLURRYSIM_WINDOWS)
  message(STATUS "Windows DLLs and wine tests: off (they need Debian's mingw-w64 and wine, and no sanitizers)")
  return()
endif()
if(NOT SLURRYSIM_WINE)
  # the tests are still made, so that a missing wine shows as their failure
  set(SLURRYSIM_WINE wine)
  message(WARNING "wine not found: the tests labelled wine will fail (leave them out with ctest -LE wine)")
endif()

include(ExternalProject)
set(wine_prefixes ${PROJECT_BINARY_DIR}/wine)
foreach(width 32 64)
  if(width EQUAL 32)
    set(triple i686)
  else()
    set(triple x86_64)
  endif()
  ExternalProject_Add(slurrysim_win${width}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PROJECT_BINARY_DIR}/win${width}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-${triple}.cmake
               -DCMAKE_BUILD_TYPE=Release -DSLURRYSIM_TESTS=OFF -DSLURRYSIM_BENCHMARKS=OFF
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${PROJECT_BINARY_DIR}/win${width}/slurrysim.dll)
endforeach()

# One prefix per width, booted once (both at the same time) and shared by
# the tests.
add_test(NAME wine_prefixes
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/wine_prefix.sh ${SLURRYSIM_WINE} ${wine_prefixes})
set_tests_properties(wine_prefixes PROPERTIES FIXTURES_SETUP wine LABELS wine TIMEOUT 300)

add_executable(wine_test ${CMAKE_CURRENT_LIST_DIR}/wine_test.cpp)
target_link_libraries(wine_test PRIVATE slurrysim_test_support GTest::gtest_main)
target_include_directories(wine_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
add_dependencies(wine_test slurrysim_win32 slurrysim_win64)
target_compile_definitions(wine_test PRIVATE
  SLURRYSIM_WINE="${SLURRYSIM_WINE}"
  SLURRYSIM_WINE_PREFIXES="${wine_prefixes}"
  SLURRYSIM_MINGW_OBJDUMP="${SLURRYSIM_MINGW_OBJDUMP}")
gtest_discover_tests(wine_test DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 600 LABELS wine FIXTURES_REQUIRED wine)
