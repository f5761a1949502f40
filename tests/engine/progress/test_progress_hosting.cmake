# Zip archives for the cached-model tests.
target_link_libraries(${name} PRIVATE PkgConfig::LIBZIP)
