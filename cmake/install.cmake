# What `cmake --install` gives a host: libzxbmp and libzxkrn, their two
# headers, a pkg-config file for each and the CMake package ZXBMP
# (find_package(ZXBMP) gives ZXBMP::zxbmp and ZXBMP::zxkrn). Every file
# finds the others relative to itself, so a prefix may be moved.
include(CMakePackageConfigHelpers)

set(ZX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZXBMP)
set(ZX_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(WIN32)
  # The DLLs stay beside zxbmp.exe at the top of the prefix, as in dist/,
  # because Windows looks for them in the program's folder first.
  set(ZX_RUNTIME_DIR .)
else()
  set(ZX_RUNTIME_DIR ${CMAKE_INSTALL_BINDIR})
  # The installed module finds the kernel beside it, the command both
  # libraries in the lib folder next to its own. The build tree keeps that
  # layout, the libraries in its own lib folder beside tool/, so that each
  # file is built with the run path it is installed with: a run path that
  # install must change is built with an empty entry at its end, room for
  # the change, and an empty entry is the working folder, where a file
  # named as a library would be loaded.
  file(RELATIVE_PATH ZX_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set(ZX_BUILD_LIB_DIR ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(zxbmp zxkrn PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ZX_BUILD_LIB_DIR}
                                               BUILD_WITH_INSTALL_RPATH ON)
  set_target_properties(zxbmp PROPERTIES INSTALL_RPATH "$ORIGIN")
  if(TARGET zxbmp_tool)
    set(ZX_TOOL_RPATH "$ORIGIN/${ZX_BIN_TO_LIB}")
    file(RELATIVE_PATH ZX_TOOL_TO_LIB ${PROJECT_BINARY_DIR}/tool ${ZX_BUILD_LIB_DIR})
    if(NOT ZX_TOOL_TO_LIB STREQUAL ZX_BIN_TO_LIB)
      list(APPEND ZX_TOOL_RPATH "$ORIGIN/${ZX_TOOL_TO_LIB}")
    endif()
    set_target_properties(zxbmp_tool PROPERTIES INSTALL_RPATH "${ZX_TOOL_RPATH}" BUILD_WITH_INSTALL_RPATH ON)
  endif()
endif()

install(TARGETS zxbmp zxkrn EXPORT ZXBMPTargets
        RUNTIME DESTINATION ${ZX_RUNTIME_DIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET zxbmp_tool)
  install(TARGETS zxbmp_tool RUNTIME DESTINATION ${ZX_RUNTIME_DIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/zxbmp.h ${PROJECT_SOURCE_DIR}/include/zxkrn.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT ZXBMPTargets NAMESPACE ZXBMP:: DESTINATION ${ZX_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZXBMPConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/ZXBMPConfig.cmake
                              INSTALL_DESTINATION ${ZX_CMAKE_DIR})
# The records are fixed; a minor version may add, never change.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZXBMPConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZXBMPConfig.cmake ${PROJECT_BINARY_DIR}/ZXBMPConfigVersion.cmake
        DESTINATION ${ZX_CMAKE_DIR})

# pkg-config files: the prefix is found from the file's own folder.
file(RELATIVE_PATH ZX_PC_TO_PREFIX /${ZX_PKGCONFIG_DIR} /)
string(REGEX REPLACE "/$" "" ZX_PC_TO_PREFIX "${ZX_PC_TO_PREFIX}")
get_target_property(ZX_ZXBMP_NAME zxbmp OUTPUT_NAME)
get_target_property(ZX_ZXKRN_NAME zxkrn OUTPUT_NAME)
if(NOT ZX_ZXBMP_NAME)
  set(ZX_ZXBMP_NAME zxbmp)
endif()
if(NOT ZX_ZXKRN_NAME)
  set(ZX_ZXKRN_NAME zxkrn)
endif()
foreach(pc zxbmp zxkrn)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${ZX_PKGCONFIG_DIR})
endforeach()
