# The sample-building generator builds the benchmark model.
target_link_libraries(${name} PRIVATE lumora_building)
