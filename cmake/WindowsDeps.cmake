# The Windows build's third-party libraries, OpenSSL and libmosquitto: cross-compiled from
# Debian's source packages by scripts/build-windows-deps.sh into a cache folder outside the build
# folder (keyed by their versions and the compiler's), found there when built before, built
# there otherwise. Defines OpenSSL::SSL, OpenSSL::Crypto and vexlo_mosquitto.
set(VEXLO_WIN_DEPS_CACHE "" CACHE PATH
    "Where the Windows build keeps its cross-compiled libraries (default: \
$VEXLO_WIN_DEPS_CACHE, else ~/.cache/vexlo/win-deps)")

set(deps_args)
if(VEXLO_WIN_DEPS_CACHE)
  set(deps_args ${VEXLO_WIN_DEPS_CACHE})
endif()
message(STATUS "Finding or building OpenSSL and libmosquitto for Windows (cold: a few minutes)")
execute_process(
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-windows-deps.sh ${deps_args}
  OUTPUT_VARIABLE deps_output
  RESULT_VARIABLE deps_result
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT deps_result EQUAL 0)
  message(FATAL_ERROR "The Windows build's libraries could not be built (see above); "
                      "scripts/install-deps.sh installs what that needs")
endif()
string(REGEX REPLACE ".*\n" "" VEXLO_WIN_DEPS_DIR "${deps_output}")
message(STATUS "Windows libraries: ${VEXLO_WIN_DEPS_DIR}")

# The toolchain's find root in ONLY mode would hide the folder: it joins the root path.
list(APPEND CMAKE_FIND_ROOT_PATH ${VEXLO_WIN_DEPS_DIR})
set(OPENSSL_ROOT_DIR ${VEXLO_WIN_DEPS_DIR})
set(OPENSSL_USE_STATIC_LIBS TRUE)
unset(OPENSSL_INCLUDE_DIR CACHE)
unset(OPENSSL_CRYPTO_LIBRARY CACHE)
unset(OPENSSL_SSL_LIBRARY CACHE)
find_package(OpenSSL 3 REQUIRED)
# What the static libcrypto calls in the system.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES
             ws2_32 crypt32 advapi32 user32 bcrypt)

add_library(vexlo_mosquitto STATIC IMPORTED GLOBAL)
set_target_properties(vexlo_mosquitto PROPERTIES
  IMPORTED_LOCATION ${VEXLO_WIN_DEPS_DIR}/lib/libmosquitto_static.a
  INTERFACE_INCLUDE_DIRECTORIES ${VEXLO_WIN_DEPS_DIR}/include
  INTERFACE_COMPILE_DEFINITIONS LIBMOSQUITTO_STATIC
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ws2_32")
