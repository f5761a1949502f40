# Both the engine library and the kit library define the blink class. CMake puts the kit after the
# engine (the engine depends on it); naming the kit first on the link line, and keeping it there
# although nothing has asked for it yet, makes this program's own references to the class bind to
# the kit's, at link time and at run time (the first needed library wins).
target_link_libraries(${name} PRIVATE TqEarthKits)
target_link_options(${name} PRIVATE -Wl,--no-as-needed $<TARGET_FILE:TqEarthKits> -Wl,--as-needed)
