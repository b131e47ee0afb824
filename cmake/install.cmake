# What `cmake --install BUILD --prefix P` lays out, and the Debian package
# made from the same rules (`cpack -G DEB` in the build folder). Every folder
# is relative to the prefix, and every file finds the others relative to
# itself (run paths from $ORIGIN, the Python package's paths from its own
# location), so an installed tree may be moved as a whole.
#
#   bin/zeltarget                      the virtual target
#   lib/libhostrt.so                   the host runtime
#   lib/zelgate/                       the product root: the module libzelgate.so,
#   lib/zelgate/zel/private/           and the target API library libzelapi.so
#   lib/python3/dist-packages/zel/     the Python package (Debian's folder; others:
#                                      lib/python3.X/site-packages)
#   share/zelgate/apps/                the sample applications
#   include/zelgate/                   the headers a host is built against
#
# `pip install .` (setup.py) sets the folders so that all of it lands inside
# the package. The components: runtime (the native parts), python (the
# package's own files and extension), development (the headers).
include(GNUInstallDirs)

set(ZEL_INSTALL_ROOTDIR ${CMAKE_INSTALL_LIBDIR}/zelgate CACHE STRING
    "The installed product root (the module, and the target API library in zel/private/)")
set(ZEL_INSTALL_APPSDIR ${CMAKE_INSTALL_DATADIR}/zelgate/apps CACHE STRING "The sample applications")
set(ZEL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/zelgate CACHE STRING "The host's headers")

# The path from the installed folder FROM to TO (both relative to the prefix).
function(zel_install_relative out from to)
  file(RELATIVE_PATH relative /prefix/${from} /prefix/${to})
  if(relative STREQUAL "")
    set(relative .)
  endif()
  set(${out} ${relative} PARENT_SCOPE)
endfunction()

install(TARGETS hostrt
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(TARGETS zelgate
  LIBRARY DESTINATION ${ZEL_INSTALL_ROOTDIR} COMPONENT runtime
  RUNTIME DESTINATION ${ZEL_INSTALL_ROOTDIR} COMPONENT runtime)
if(TARGET zelapi)
  install(TARGETS zelapi
    LIBRARY DESTINATION ${ZEL_INSTALL_ROOTDIR}/zel/private COMPONENT runtime
    RUNTIME DESTINATION ${ZEL_INSTALL_ROOTDIR}/zel/private COMPONENT runtime)
endif()
if(TARGET zeltarget)
  install(TARGETS zeltarget RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/apps/ DESTINATION ${ZEL_INSTALL_APPSDIR} COMPONENT runtime
  FILES_MATCHING PATTERN "*.zelapp")

# A host includes "host/runtime/host.h", which includes "module/kex/kex.h";
# the target API library's contract is api/.
install(FILES ${CMAKE_SOURCE_DIR}/host/runtime/host.h
  DESTINATION ${ZEL_INSTALL_INCLUDEDIR}/host/runtime COMPONENT development)
install(FILES ${CMAKE_SOURCE_DIR}/module/kex/kex.h
  DESTINATION ${ZEL_INSTALL_INCLUDEDIR}/module/kex COMPONENT development)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/api/
  DESTINATION ${ZEL_INSTALL_INCLUDEDIR}/api COMPONENT development)

if(TARGET zel_python)
  if(NOT DEFINED ZEL_INSTALL_PYTHONDIR)
    # The interpreter's own folder for packages under a prefix: Debian's
    # dist-packages where it has that scheme.
    execute_process(
      COMMAND ${ZEL_PYTHON_EXECUTABLE} -c
        "import sysconfig as s; n = 'deb_system' if 'deb_system' in s.get_scheme_names() else 'posix_prefix'; print(s.get_path('platlib', n, {'base': '', 'platbase': ''}).lstrip('/'))"
      OUTPUT_VARIABLE python_dir OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(ZEL_INSTALL_PYTHONDIR ${python_dir} CACHE STRING "The folder the Python package zel is installed in")
  endif()
  set(package_dir ${ZEL_INSTALL_PYTHONDIR}/zel)
  zel_install_relative(to_lib ${package_dir} ${CMAKE_INSTALL_LIBDIR})
  set_target_properties(zel_python PROPERTIES INSTALL_RPATH "$ORIGIN/${to_lib}")
  install(TARGETS zel_python LIBRARY DESTINATION ${package_dir} COMPONENT python)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/host/python/zel/ DESTINATION ${package_dir} COMPONENT python
    FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
  zel_python_config(${CMAKE_CURRENT_BINARY_DIR}/installed_config/_config.py
    ${package_dir} ${ZEL_INSTALL_ROOTDIR} ${ZEL_INSTALL_ROOTDIR} ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/installed_config/_config.py DESTINATION ${package_dir} COMPONENT python)
endif()

# The Debian package: every component, under /usr. The shared libraries'
# dependencies come from dpkg-shlibdeps; the Python package's from the
# interpreter the extension was built for.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelgate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Host gateway to real-time target computers, with a virtual target")
set(CPACK_PACKAGE_CONTACT "zelgate maintainers <zelgate@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
if(TARGET zel_python)
  execute_process(COMMAND ${ZEL_PYTHON_EXECUTABLE} -c "import sys; print('%d.%d %d.%d' % (sys.version_info[:2] + (sys.version_info[0], sys.version_info[1] + 1)))"
    OUTPUT_VARIABLE python_versions OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(python_versions)
  list(GET python_versions 0 python_this)
  list(GET python_versions 1 python_next)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3 (>= ${python_this}), python3 (<< ${python_next}), python3-numpy")
endif()
include(CPack)
