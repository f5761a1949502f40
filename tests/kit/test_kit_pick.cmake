# The engine library and the kit library both define the pick handler and the blink. Naming the
# kit first on the link line, and keeping it there although nothing has asked for it yet, makes
# this program's references to those classes bind to the kit's (the first needed library wins).
target_link_libraries(${name} PRIVATE TqEarthKits)
target_link_options(${name} PRIVATE -Wl,--no-as-needed $<TARGET_FILE:TqEarthKits> -Wl,--as-needed)
