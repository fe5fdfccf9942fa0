# Debian packages through CPack (`make deb`): "lurkit" with the programs, their manual
# pages, completions and example service files, and "libvorn-dev" with the library, its
# headers and its CMake and pkg-config files. Configure with CMAKE_INSTALL_PREFIX=/usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lurkit)
set(CPACK_PACKAGE_VENDOR "Lurkit developers")
set(LURKIT_MAINTAINER "Lurkit developers <lurkit@example.com>" CACHE STRING
    "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${LURKIT_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME lurkit)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
  "multicast monitor that records each datagram as an Ethernet frame
lurkit joins IPv4 and IPv6 multicast groups, takes every datagram to be one
Ethernet frame and appends a readable record of it (Ethernet header, 802.1Q
tags, payload size, hex and ASCII dump) to a text file per group.
lurkit-feed sends capture files or made-up frames to such groups.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvorn-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libboost-dev (>= 1.66), libiberty-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "network framework of the lurkit monitor (static library and headers)
vorn is a small C++17 framework: an epoll event loop with timers,
reference-counted socket handles composed from policy classes, UDP over
IPv4 and IPv6 with multicast control, and a packet library that reads one
byte buffer as a chain of protocol layers. This package holds the static
library, its headers, and its CMake and pkg-config files.")

# Every binary package carries its copyright and changelog, as Debian wants.
foreach(comp tools dev)
  if(comp STREQUAL tools)
    set(pkg lurkit)
  else()
    set(pkg libvorn-dev)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg} COMPONENT ${comp})
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog-${pkg}.gz
    COMMAND sed -e "s/^lurkit /${pkg} /" -e "s/^ -- .*>  / -- ${LURKIT_MAINTAINER}  /"
            ${PROJECT_SOURCE_DIR}/packaging/changelog
            | gzip -9n > ${PROJECT_BINARY_DIR}/changelog-${pkg}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
  list(APPEND changelogs ${PROJECT_BINARY_DIR}/changelog-${pkg}.gz)
  install(FILES ${PROJECT_BINARY_DIR}/changelog-${pkg}.gz RENAME changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg} COMPONENT ${comp})
endforeach()
add_custom_target(package_docs ALL DEPENDS ${changelogs})

include(CPack)
