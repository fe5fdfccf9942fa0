# GNU libiberty (the demangler): Iberty::iberty, with <libiberty/demangle.h>.
find_library(IBERTY_LIBRARY_PATH NAMES iberty)
find_path(IBERTY_INCLUDE_DIR libiberty/demangle.h)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Iberty REQUIRED_VARS IBERTY_LIBRARY_PATH IBERTY_INCLUDE_DIR)
if(Iberty_FOUND AND NOT TARGET Iberty::iberty)
  add_library(Iberty::iberty UNKNOWN IMPORTED)
  set_target_properties(Iberty::iberty PROPERTIES
    IMPORTED_LOCATION "${IBERTY_LIBRARY_PATH}"
    INTERFACE_INCLUDE_DIRECTORIES "${IBERTY_INCLUDE_DIR}")
endif()
