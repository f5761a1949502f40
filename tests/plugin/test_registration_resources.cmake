# Reads the plug-in's compiled Windows resources (built only when the mingw-w64 tools are there)
# and checks them against the plug-in's NPAPI identity.
target_link_libraries(${name} PRIVATE lumora_winres nplumora)
if(TARGET nplumora_winres)
  add_dependencies(${name} nplumora_winres)
  target_compile_definitions(${name} PRIVATE
    LUMORA_RESOURCE_OBJECT="$<TARGET_PROPERTY:nplumora_winres,RESOURCE_OBJECT>"
    LUMORA_RESOURCE_FILE="$<TARGET_PROPERTY:nplumora_winres,RESOURCE_FILE>"
    LUMORA_TYPE_LIBRARY="$<TARGET_PROPERTY:nplumora_winres,TYPE_LIBRARY>")
endif()
