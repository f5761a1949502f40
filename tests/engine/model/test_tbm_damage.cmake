target_link_libraries(${name} PRIVATE lumora_building)
