# What `cmake --install` puts where: the programs, their manual pages and completions,
# and the library as a CMake package and for pkg-config. The service unit and the
# logrotate file are the Debian package's (debian/), installed where the system looks.
# Components: "tools" (the programs and their documents) and "dev" (the library).
include(CMakePackageConfigHelpers)

set(VORN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vorn)

install(TARGETS vorn EXPORT vornTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
foreach(dir Utils Scheduler Socket Packets)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vorn
    COMPONENT dev FILES_MATCHING PATTERN "*.hpp" PATTERN "*.inl" PATTERN "*.test.hpp" EXCLUDE)
endforeach()
install(EXPORT vornTargets NAMESPACE vorn:: DESTINATION ${VORN_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vornConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vornConfig.cmake INSTALL_DESTINATION ${VORN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vornConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vornConfig.cmake ${PROJECT_BINARY_DIR}/vornConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/FindIberty.cmake
  DESTINATION ${VORN_CMAKE_DIR} COMPONENT dev)
# The .pc file finds its prefix from where it lies, so the same file serves any prefix
# given at install time (cmake --install --prefix, DESTDIR).
file(RELATIVE_PATH VORN_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
configure_file(${PROJECT_SOURCE_DIR}/cmake/vorn.pc.in ${PROJECT_BINARY_DIR}/vorn.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vorn.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

if(TARGET lurkit)
  install(TARGETS lurkit lurkit-feed RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

  # The manual pages come from the programs' own --help, with the sections --help does
  # not hold (record format, signals, files, examples) from packaging/man/*.h2m.
  find_program(HELP2MAN help2man REQUIRED)
  set(pages)
  foreach(prog lurkit lurkit-feed)
    # help2man takes its synopsis from a first line "Usage: ..."; the programs begin
    # with "usage:", which their users' scripts may match.
    set(shown ${PROJECT_BINARY_DIR}/man/bin/${prog})
    file(GENERATE OUTPUT ${shown}
      CONTENT "#!/bin/sh\n\"$<TARGET_FILE:${prog}>\" \"$@\" | sed '1s/^usage:/Usage:/'\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                       WORLD_READ WORLD_EXECUTE)
    set(page ${PROJECT_BINARY_DIR}/man/${prog}.1)
    add_custom_command(OUTPUT ${page} ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${HELP2MAN} --no-info --section=1 --version-string=${PROJECT_VERSION}
              --include=${PROJECT_SOURCE_DIR}/packaging/man/${prog}.h2m
              --output=${page} ${shown}
      COMMAND gzip -9n -c ${page} > ${page}.gz
      DEPENDS ${prog} ${PROJECT_SOURCE_DIR}/packaging/man/${prog}.h2m VERBATIM)
    list(APPEND pages ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${pages})
endif()

# bash-completion says where completions go; without it, its usual place.
find_package(PkgConfig QUIET)
set(VORN_COMPLETIONS_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(bc_dir bash-completion completionsdir)
  if(bc_dir)
    # Keep it under our prefix: bash-completion reports the system's own.
    string(REGEX REPLACE "^/usr/" "" bc_rel "${bc_dir}")
    if(NOT bc_rel STREQUAL bc_dir)
      set(VORN_COMPLETIONS_DIR ${bc_rel})
    endif()
  endif()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/completion/lurkit
  ${PROJECT_SOURCE_DIR}/packaging/completion/lurkit-feed
  DESTINATION ${VORN_COMPLETIONS_DIR} COMPONENT tools)
