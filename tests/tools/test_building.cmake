target_link_libraries(${name} PRIVATE lumora_building)
add_dependencies(${name} lumora-building)
