target_link_libraries(${name} PRIVATE lumora_building)
add_dependencies(${name} osgdb_tbm)
target_compile_definitions(${name} PRIVATE LUMORA_LIBRARY_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
