# The generated sample building is served by the hostile server.
target_link_libraries(${name} PRIVATE lumora_building)
