target_link_libraries(${name} PRIVATE nplumora lumora_npapi)
