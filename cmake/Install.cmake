# The installed tree: the five libraries, their public headers, a CMake package and a pkg-config file.
#
#   cmake --install build/release --prefix /opt/qel
#
# Hosts load the libraries at run time with dlopen(RTLD_LOCAL), because several of them export functions of
# the same name; they compile against the headers only and need the library folder for their run path. The
# package gives the target Qel::Headers, the variable Qel_LIBRARY_DIR and an imported target for each library
# (Qel::QelTriMesh and its siblings, whose file a host may load by its full path).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

add_library(QelHeaders INTERFACE)
target_include_directories(QelHeaders INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                                 $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(QelHeaders PROPERTIES EXPORT_NAME Headers)
add_library(Qel::Headers ALIAS QelHeaders)
set(Qel_LIBRARY_DIR ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})

get_property(qel_libraries GLOBAL PROPERTY QEL_LIBRARIES)
# The mesh and tri-polygon libraries need the point-cloud library beside them.
set_target_properties(${qel_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS QelHeaders ${qel_libraries} EXPORT QelTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Qel)
install(EXPORT QelTargets NAMESPACE Qel:: DESTINATION ${package_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QelConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/package/QelConfig.cmake INSTALL_DESTINATION ${package_dir}
                              PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/QelConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/QelConfig.cmake ${CMAKE_BINARY_DIR}/package/QelConfigVersion.cmake
        DESTINATION ${package_dir})

# The pkg-config file finds the prefix from its own place, so that the tree can be installed anywhere.
file(RELATIVE_PATH pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/qel.pc.in ${CMAKE_BINARY_DIR}/package/qel.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/qel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
