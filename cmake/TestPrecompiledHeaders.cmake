# GoogleTest and GoogleMock, which every suite includes, precompiled once and reused by every suite
# (about two seconds less compiling for each of the suites' sources). VEXLO_PCH=OFF builds the
# suites without it. Included after the suites are made (their list is VEXLO_TEST_SUITES).
option(VEXLO_PCH "Precompile the headers that every test suite includes" ON)
get_property(vexlo_pch_suites GLOBAL PROPERTY VEXLO_TEST_SUITES)
if(NOT VEXLO_PCH OR NOT vexlo_pch_suites)
  return()
endif()

# tests/ found GoogleTest for its own directory only (the Windows build makes it, for all).
if(NOT TARGET GTest::gtest)
  find_package(GTest REQUIRED)
endif()
add_library(vexlo_test_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/TestPrecompiledHeaders.cpp)
target_compile_options(vexlo_test_pch PRIVATE ${VEXLO_TEST_COMPILE_OPTIONS})
target_link_libraries(vexlo_test_pch PRIVATE GTest::gtest GTest::gmock)
target_precompile_headers(vexlo_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)

# ccache caches a compile that uses a precompiled header only with these allowances: the header's
# own macros and __DATE__/__TIME__ are compared through the header itself.
set(vexlo_pch_launcher "")
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(vexlo_pch_launcher ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

foreach(suite ${vexlo_pch_suites})
  target_precompile_headers(${suite} REUSE_FROM vexlo_test_pch)
  if(vexlo_pch_launcher)
    set_property(TARGET ${suite} PROPERTY CXX_COMPILER_LAUNCHER ${vexlo_pch_launcher})
  endif()
endforeach()
