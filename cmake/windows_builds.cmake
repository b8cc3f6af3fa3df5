# Both Windows builds, made by the Linux one where MinGW-w64 is installed: as
# their presets make them but inside this build's directory, configured once
# and brought up to date by every build of this one, so that the setup
# program, the ZIP and the tests always have the current programs. Sets
# BLINKORB_WINDOWS_BUILDS and, for each architecture, windows_<arch> (its
# directory) and a target of that name.
set(BLINKORB_WINDOWS_BUILDS OFF)
find_program(BLINKORB_MINGW_I686 i686-w64-mingw32-g++-win32)
find_program(BLINKORB_MINGW_X86_64 x86_64-w64-mingw32-g++-win32)
# Builds whose purpose is our code under the sanitizers or the fuzzer would
# only spend time on programs that those never watch.
if(WIN32 OR NOT BLINKORB_MINGW_I686 OR NOT BLINKORB_MINGW_X86_64 OR BLINKORB_SANITIZE
   OR BLINKORB_FUZZ)
  return()
endif()
set(BLINKORB_WINDOWS_BUILDS ON)

foreach(arch i686 x86_64)
  set(windows_${arch} ${PROJECT_BINARY_DIR}/windows-${arch})
  add_custom_command(OUTPUT ${windows_${arch}}/build.ninja
    COMMAND ${CMAKE_COMMAND} --preset windows-${arch} -B ${windows_${arch}}
            -DBLINKORB_WERROR=${BLINKORB_WERROR}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} USES_TERMINAL VERBATIM)
  add_custom_target(windows_${arch} ALL
    COMMAND ${CMAKE_COMMAND} --build ${windows_${arch}}
    DEPENDS ${windows_${arch}}/build.ninja
    BYPRODUCTS ${windows_${arch}}/Blinkorb.scr
    USES_TERMINAL VERBATIM)
endforeach()
