# The plug-in library is loaded with dlopen as a browser loads it; the test links only the
# declarations of the interface (and the engine, through the test support, for model files).
target_link_libraries(${name} PRIVATE lumora_npapi ${CMAKE_DL_LIBS})
add_dependencies(${name} nplumora)
# A generated sample building is served by a stalling server.
target_link_libraries(${name} PRIVATE lumora_building)
