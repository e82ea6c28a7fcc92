# What an installed Kestov holds, and the packages made of it.
#
#   include/kestov.h
#   lib/libkestov.so.0.1.0, .so.0, .so        Linux; the library a host links or loads
#   lib/libkestov_platform.so.0.1.0, .so.0    Linux; found by libkestov through $ORIGIN
#   bin/kestov.dll, lib/libkestov.dll.a       Windows; with lib/kestov.def
#   bin/kestov-demo-host (demo_host.exe)      the demo host
#   bin/kestov-inspect                        the report inspector, once it is built
#   bin/kestov-monitor                        the JACK monitor, once it is built (Linux)
#   lib/cmake/Kestov/                         find_package(Kestov): Kestov::kestov
#   lib/pkgconfig/kestov.pc                   pkg-config kestov
#
# Every file that points at another (package config, run paths, the demo
# host's way to the library) does so relative to itself, so that a tree
# installed anywhere, or unpacked from a package, works; the pkg-config file
# names the prefix it was installed at. Besides: the man pages (man/), the
# completion and the tracing set-up (tools/).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KESTOV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kestov)
file(RELATIVE_PATH KESTOV_BINDIR_TO_LIBDIR ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})

# The name an outside project links, here as after find_package.
add_library(Kestov::kestov ALIAS kestov)

# Versioned shared objects: libkestov.so.0 is what a host records and loads;
# libkestov.so serves the link step only. On Windows VERSION becomes the
# DLL's image version and the file stays kestov.dll.
set_target_properties(kestov PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
if(NOT WIN32)
  set_target_properties(kestov_platform PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

# The library, its header and its package config.
install(TARGETS kestov EXPORT KestovTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kestov.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/control/kestov.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
else()
  # Exported only as what libkestov needs beside it (the link step of a host
  # finds it through this); nothing else links it, so no development symlink.
  install(TARGETS kestov_platform EXPORT KestovTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
endif()

install(EXPORT KestovTargets NAMESPACE Kestov:: FILE KestovTargets.cmake DESTINATION ${KESTOV_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KestovConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KestovConfig.cmake INSTALL_DESTINATION ${KESTOV_CMAKE_DIR})
# The soname promises the same interface over a major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KestovConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KestovConfig.cmake ${PROJECT_BINARY_DIR}/KestovConfigVersion.cmake
  DESTINATION ${KESTOV_CMAKE_DIR})

# pkg-config: the prefix the tree is installed at, written at install time
# (cmake --install --prefix), so that the flags name real folders
# (-I/usr/include, never -I/usr/lib/pkgconfig/../../include) and a run path
# taken from libdir is one. A tree moved elsewhere: pkg-config
# --define-prefix finds the prefix from the file's folder.
install(CODE "
  set(KESTOV_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(KESTOV_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(KESTOV_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/kestov.pc.in\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/kestov.pc\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/kestov.pc\")")

# The programs. On Linux the demo host finds the platform layer in lib/ by
# run path and loads libkestov by its soname from there (platform/library_file.h).
if(WIN32)
  install(TARGETS demo_host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
else()
  target_compile_definitions(demo_host PRIVATE
    "KSV_INSTALLED_LIBRARY=\"${KESTOV_BINDIR_TO_LIBDIR}/$<TARGET_SONAME_FILE_NAME:kestov>\"")
  # Installed under a name of its own, so the build's file is copied as it
  # is; its one run path serves the build folder and an installed bin/ alike.
  set_target_properties(demo_host PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN;$ORIGIN/${KESTOV_BINDIR_TO_LIBDIR}")
  install(PROGRAMS $<TARGET_FILE:demo_host> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME kestov-demo-host)
endif()
if(TARGET kestov-inspect)
  if(MINGW)
    # Shipped in the zip: it carries its own libgcc and libstdc++, as
    # kestov.dll and demo_host.exe do.
    target_link_options(kestov-inspect PRIVATE -static)
  endif()
  install(TARGETS kestov-inspect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(TARGET kestov-monitor)
  # It loads libkestov by its soname from lib/, as the demo host does, and
  # links the platform layer there to query the library's kernel session:
  # the same run path as the demo host's.
  target_compile_definitions(kestov_monitor_core PRIVATE
    "KSV_INSTALLED_LIBRARY=\"${KESTOV_BINDIR_TO_LIBDIR}/$<TARGET_SONAME_FILE_NAME:kestov>\"")
  set_target_properties(kestov-monitor PROPERTIES INSTALL_RPATH "$ORIGIN/${KESTOV_BINDIR_TO_LIBDIR}")
  install(TARGETS kestov-monitor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Packages: the Debian packages come from packaging/debian/make_packages.sh
# (libkestov0, libkestov-dev, kestov-tools); cpack makes the zip on Windows
# and a tarball of the installed tree on Linux.
set(KESTOV_PACKAGE_CONTACT "Kestov maintainers <maintainers@kestov.invalid>" CACHE STRING "Maintainer named in the packages")
set(CPACK_PACKAGE_NAME kestov)
set(CPACK_PACKAGE_VENDOR Kestov)
set(CPACK_PACKAGE_CONTACT ${KESTOV_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Latency diagnostics for real-time audio hosts")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kestov-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_STRIP_FILES ON)
endif()
include(CPack)
