# Runs a page with two plug-in objects in the test browser, against servers the test starts.
target_link_libraries(${name} PRIVATE lumora_building)
add_dependencies(${name} lumora-browser nplumora osgdb_terravia)
