# Zip archives for the cached-archive cases.
target_link_libraries(${name} PRIVATE PkgConfig::LIBZIP)
