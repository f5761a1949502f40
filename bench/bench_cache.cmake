# The loopback http server of the tests, and libzip to build an archive.
if(TARGET lumora_test_support)
  target_link_libraries(${name} PRIVATE lumora_test_support PkgConfig::LIBZIP)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
else()
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
