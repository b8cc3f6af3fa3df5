# Installation of the Linux programs and their Debian package. The Windows
# program is copied into place by hand (see README), so a Windows build
# installs nothing.
if(WIN32)
  return()
endif()

set(blinkorb_man_pages blinkorb.1 blinkorb-preview.1)
list(TRANSFORM blinkorb_man_pages PREPEND ${PROJECT_SOURCE_DIR}/man/ OUTPUT_VARIABLE man_sources)
install(FILES ${man_sources} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# What a package gets beyond a plain install.
install(CODE "set(blinkorb_man_pages \"${blinkorb_man_pages}\")
set(blinkorb_man_dir \"${CMAKE_INSTALL_MANDIR}/man1\")")
install(CODE [[
  if(BLINKORB_PACKAGING)
    # Debian ships man pages compressed, with no name or time in the gzip
    # header; a plain install leaves them as written.
    cmake_path(ABSOLUTE_PATH blinkorb_man_dir BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}")
    list(TRANSFORM blinkorb_man_pages PREPEND "$ENV{DESTDIR}${blinkorb_man_dir}/")
    execute_process(COMMAND gzip -9nf ${blinkorb_man_pages} COMMAND_ERROR_IS_FATAL ANY)
    # Directories made during the install follow the packager's umask; the
    # package's must be readable by all.
    file(CHMOD_RECURSE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}" DIRECTORY_PERMISSIONS
         OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME blinkorb)
# All four parts; CPack would take only the first three.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screen saver with a spinning figure bouncing over the screen")
set(CPACK_PACKAGE_DESCRIPTION "\
Blinkorb covers the screen with a window that paints no background, so the
picture on the screen stays visible, and over it a small figure, a disc
crossed by two diameters, travels diagonally, bounces off the edges and
spins. A key, a click or moving the mouse ends it.

blinkorb-preview runs the same program on an in-memory screen and saves
what it showed as PNG pictures, GIF animations or a trace of the figure.")
set(CPACK_PACKAGE_CONTACT "Blinkorb developers <devel@blinkorb.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_CUSTOM_INSTALL_VARIABLES BLINKORB_PACKAGING=ON)
include(CPack)
