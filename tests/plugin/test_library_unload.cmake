# Loads the engine library with dlopen: it must not be linked (the support library's link to it is
# dropped as unneeded, since nothing here uses it).
add_dependencies(${name} bim)
target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
target_link_options(${name} PRIVATE -Wl,--as-needed)
