target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/plugin/UrlDecode.cpp)
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/plugin)
