# The generated sample building is the fixture of these tests.
target_link_libraries(${name} PRIVATE lumora_building)
