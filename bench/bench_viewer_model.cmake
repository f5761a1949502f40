# The engine registers the "tbm" writer the building's root is written with.
target_link_libraries(${name} PRIVATE lumora_building -Wl,--no-as-needed bim)
