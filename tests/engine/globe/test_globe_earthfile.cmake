target_link_libraries(${name} PRIVATE osgEarth)
# The reader-writers come from the engine library, which registers them when it loads.
target_link_options(${name} PRIVATE -Wl,--no-as-needed $<TARGET_FILE:bim> -Wl,--as-needed)
