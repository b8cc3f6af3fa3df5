# Client code for Wayland protocols, generated at build time by
# wayland-scanner from the protocol descriptions the system installs: the
# stable ones from wayland-protocols, the wlroots ones from the copy that
# Debian ships in librust-wayland-protocols-dev.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
pkg_get_variable(_wayland_protocols_dir wayland-protocols pkgdatadir)
# pkg-config puts its sysroot, "/", before the folder: "//usr/share/...".
# find_path hands that back the first time and the cached "/usr/share/..."
# after, and every command naming a protocol file would change with it.
cmake_path(SET _wayland_protocols_dir NORMALIZE "${_wayland_protocols_dir}")
pkg_get_variable(_wayland_scanner wayland-scanner wayland_scanner)
find_program(WAYLAND_SCANNER NAMES wayland-scanner HINTS "${_wayland_scanner}")
if(NOT WAYLAND_SCANNER)
  message(FATAL_ERROR "wayland-scanner not found: install libwayland-bin (scripts/install-deps)")
endif()
find_path(WAYLAND_PROTOCOLS_DIR stable/xdg-shell/xdg-shell.xml
          HINTS "${_wayland_protocols_dir}" PATHS /usr/share/wayland-protocols)
if(NOT WAYLAND_PROTOCOLS_DIR)
  message(FATAL_ERROR
    "the Wayland protocol descriptions are missing: install wayland-protocols (scripts/install-deps)")
endif()
file(GLOB _wlr_dirs /usr/share/cargo/registry/wayland-protocols-*/wlr-protocols/unstable)
find_path(WLR_PROTOCOLS_DIR wlr-layer-shell-unstable-v1.xml HINTS ${_wlr_dirs})
if(NOT WLR_PROTOCOLS_DIR)
  message(FATAL_ERROR
    "the wlroots protocol descriptions are missing: install librust-wayland-protocols-dev "
    "(scripts/install-deps), or set WLR_PROTOCOLS_DIR to a folder with "
    "wlr-layer-shell-unstable-v1.xml")
endif()

# Adds to target, for its own sources, the client header (<name>-client.h,
# on its include path) and the code of the protocol described by xml. The
# header is made fit for C++, where a protocol names an argument with one of
# its keywords.
function(blinkorb_wayland_protocol target xml)
  get_filename_component(name "${xml}" NAME_WE)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/protocols")
  set(header "${dir}/${name}-client.h")
  set(code "${dir}/${name}.c")
  add_custom_command(
    OUTPUT "${header}" "${code}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}"
    COMMAND "${WAYLAND_SCANNER}" client-header "${xml}" "${header}"
    COMMAND "${CMAKE_COMMAND}" -D "header=${header}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/cxx_protocol_header.cmake"
    COMMAND "${WAYLAND_SCANNER}" private-code "${xml}" "${code}"
    DEPENDS "${xml}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/cxx_protocol_header.cmake"
    VERBATIM)
  target_sources(${target} PRIVATE "${header}" "${code}")
  target_include_directories(${target} PRIVATE "${dir}")
endfunction()
