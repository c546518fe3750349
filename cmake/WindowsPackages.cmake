# The Windows packages, made from the Windows build (cmake/mingw-w64-x86_64.cmake):
#   windows-installer  dist/vexlotester-<version>-win64-setup.exe, an NSIS installer
#                      (packaging/windows/vexlotester.nsi);
#   windows-zip        dist/vexlotester-<version>-win64.zip, the same programs and the README for
#                      users who do not install.
# Both take the programs stripped of their symbols and debug information. vexlotester.exe goes in
# when this build has the program; vexlo.exe always does.
if(NOT WIN32)
  return()
endif()

set(win_pkg_dir ${CMAKE_BINARY_DIR}/packaging/windows)
set(win_stage_dir ${win_pkg_dir}/stage)
set(win_dist_dir ${CMAKE_BINARY_DIR}/dist)
set(win_package_name vexlotester-${PROJECT_VERSION}-win64)

set(win_programs vexlo)
if(TARGET vexlotester)
  list(PREPEND win_programs vexlotester)
endif()

# The programs without symbols and debug information (a debug build's .exe is about 12 MB).
set(win_staged_files)
foreach(program ${win_programs})
  add_custom_command(
    OUTPUT ${win_stage_dir}/${program}.exe
    COMMAND ${CMAKE_COMMAND} -E make_directory ${win_stage_dir}
    COMMAND ${CMAKE_STRIP} --strip-all -o ${win_stage_dir}/${program}.exe $<TARGET_FILE:${program}>
    DEPENDS ${program}
    COMMENT "Stripping ${program}.exe for the Windows packages"
    VERBATIM)
  list(APPEND win_staged_files ${win_stage_dir}/${program}.exe)
endforeach()

# The README as Windows' editors expect a text file: README.txt, with CRLF line ends.
add_custom_command(
  OUTPUT ${win_stage_dir}/README.txt
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/README.md -DOUT=${win_stage_dir}/README.txt
          -P ${CMAKE_SOURCE_DIR}/cmake/CrlfText.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/cmake/CrlfText.cmake
  VERBATIM)
list(APPEND win_staged_files ${win_stage_dir}/README.txt)

# The commented settings of the telemetry service, which only the installer writes (it keeps one
# that is there), so not in the zip.
add_custom_command(
  OUTPUT ${win_stage_dir}/publish.conf
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/packaging/windows/publish.conf
          -DOUT=${win_stage_dir}/publish.conf -P ${CMAKE_SOURCE_DIR}/cmake/CrlfText.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/windows/publish.conf ${CMAKE_SOURCE_DIR}/cmake/CrlfText.cmake
  VERBATIM)

# The icon of the installer, the uninstaller and the shortcuts is the program's own
# (res/CMakeLists.txt makes it).
find_package(Python3 COMPONENTS Interpreter)
find_program(MAKENSIS makensis)
find_program(ZIP zip)

if(Python3_Interpreter_FOUND AND MAKENSIS)
  set(win_installer_icon ${VEXLO_ICON_FILE})

  # The version block of setup.exe wants four numbers.
  set(win_version_4 ${PROJECT_VERSION_MAJOR})
  foreach(part MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      string(APPEND win_version_4 .0)
    else()
      string(APPEND win_version_4 .${PROJECT_VERSION_${part}})
    endif()
  endforeach()

  set(win_nsis_defines
    -DVEXLO_VERSION=${PROJECT_VERSION}
    -DVEXLO_VERSION_4=${win_version_4}
    -DVEXLO_STAGE=${win_stage_dir}
    -DVEXLO_ICON=${win_installer_icon}
    -DVEXLO_OUT=${win_dist_dir}/${win_package_name}-setup.exe)
  if(TARGET vexlotester)
    list(APPEND win_nsis_defines -DVEXLO_WITH_TESTER)
  endif()
  set(win_nsi ${CMAKE_SOURCE_DIR}/packaging/windows/vexlotester.nsi)
  add_custom_command(
    OUTPUT ${win_dist_dir}/${win_package_name}-setup.exe
    COMMAND ${CMAKE_COMMAND} -E make_directory ${win_dist_dir}
    # -V2: warnings and errors only; -WX: a warning is an error, so that nothing slips by.
    COMMAND ${MAKENSIS} -V2 -WX -INPUTCHARSET UTF8 ${win_nsis_defines} ${win_nsi}
    DEPENDS ${win_nsi} ${win_staged_files} ${win_stage_dir}/publish.conf ${win_installer_icon}
            vexlo_icon
    COMMENT "Making the installer ${win_package_name}-setup.exe"
    VERBATIM)
  add_custom_target(windows-installer DEPENDS ${win_dist_dir}/${win_package_name}-setup.exe)
else()
  message(STATUS "Windows installer: not made (needs makensis and Python 3)")
endif()

if(ZIP)
  # One folder in the archive, so that unpacking does not scatter files.
  set(win_zip_root ${win_pkg_dir}/zip/${win_package_name})
  add_custom_command(
    OUTPUT ${win_dist_dir}/${win_package_name}.zip
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${win_pkg_dir}/zip ${win_dist_dir}/${win_package_name}.zip
    COMMAND ${CMAKE_COMMAND} -E make_directory ${win_zip_root} ${win_dist_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${win_staged_files} ${win_zip_root}
    # -X: no Unix owners or extra time stamps, which Windows' own unzipping ignores anyway.
    COMMAND ${CMAKE_COMMAND} -E chdir ${win_pkg_dir}/zip
            ${ZIP} -q -r -X -9 ${win_dist_dir}/${win_package_name}.zip ${win_package_name}
    DEPENDS ${win_staged_files}
    COMMENT "Making ${win_package_name}.zip"
    VERBATIM)
  add_custom_target(windows-zip DEPENDS ${win_dist_dir}/${win_package_name}.zip)
else()
  message(STATUS "Windows zip: not made (needs zip)")
endif()
