target_link_libraries(${name} PRIVATE osgEarth)
# Nothing here calls the engine library directly: load it for the reader-writers it registers.
target_link_options(${name} PRIVATE -Wl,--no-as-needed $<TARGET_FILE:bim> -Wl,--as-needed)
