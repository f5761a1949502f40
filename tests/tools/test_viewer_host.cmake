# The viewer host and the generator are run as a user runs them.
add_dependencies(${name} lumora-viewer lumora-building lumora-sky-images)
find_package(X11 REQUIRED)
target_link_libraries(${name} PRIVATE X11::X11)
target_link_libraries(${name} PRIVATE PkgConfig::LIBZIP)
