# vorn_component(NAME DIR [DEPS...]): the compiled sources of DIR (not its tests) as
# object library vorn_NAME. A folder with no .cpp yet still gets a target.
function(vorn_component name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "\\.(test|linktest)\\.cpp$")
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(vorn_${name} OBJECT ${srcs})
  target_include_directories(vorn_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(vorn_${name} PRIVATE ${VORN_WARNINGS})
  target_link_libraries(vorn_${name} PUBLIC Boost::headers Iberty::iberty)
  foreach(dep ${ARGN})
    target_link_libraries(vorn_${name} PUBLIC vorn_${dep})
  endforeach()
  # Usage requirements pass on through those links, the objects themselves do not: the
  # dependency list given here is the full one, kept for the test executables.
  set_property(GLOBAL PROPERTY VORN_DEPS_${name} ${ARGN})
endfunction()

# vorn_objects(VAR NAME): the component's object library and all it depends on.
function(vorn_objects var name)
  get_property(deps GLOBAL PROPERTY VORN_DEPS_${name})
  set(libs vorn_${name})
  foreach(dep ${deps})
    list(APPEND libs vorn_${dep})
  endforeach()
  set(${var} ${libs} PARENT_SCOPE)
endfunction()

# vorn_component_tests(NAME DIR [NETNS]): every DIR/**/*.test.cpp in one GoogleTest executable
# NAME_tests, linked against the component's objects and those it depends on, so a
# folder's tests build even while another folder is broken.
# NETNS: the tests use multicast, so they run only inside a private network namespace.
function(vorn_component_tests name dir)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.test.cpp)
  if(NOT tests)
    return()
  endif()
  add_executable(${name}_tests ${tests})
  target_compile_options(${name}_tests PRIVATE ${VORN_WARNINGS})
  vorn_objects(libs ${name})
  target_link_libraries(${name}_tests PRIVATE ${libs} GTest::gtest GTest::gtest_main ${IBERTY_LIBRARY})
  set(wrapper)
  if("NETNS" IN_LIST ARGN)
    set(wrapper ${PROJECT_SOURCE_DIR}/tools/netns-run)
  endif()
  add_test(NAME ${name} COMMAND ${wrapper} $<TARGET_FILE:${name}_tests>)
endfunction()

# vorn_link_tests(DIR): each DIR/**/*.linktest.cpp is a test executable of its own, linked
# against the static library as a program would be (archive members nothing references
# are dropped by the linker: these tests prove that nothing needed is lost that way).
function(vorn_link_tests dir)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.linktest.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name}_linktest ${src})
    target_link_libraries(${name}_linktest PRIVATE vorn GTest::gtest GTest::gtest_main)
    add_test(NAME ${name}_linktest COMMAND ${name}_linktest)
  endforeach()
endfunction()
