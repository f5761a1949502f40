# The test browser's own tests run the program and the fake plug-in.
add_dependencies(${name} lumora-browser lumora_fakeplugin)

# Every page under tests/pages is a ctest entry of its own: the pages in pages/browser check the
# test browser against the fake plug-in; the pages directly in pages/ drive nplumora.
file(GLOB LUMORA_BROWSER_PAGES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/pages/browser/*.js)
foreach(lumora_page ${LUMORA_BROWSER_PAGES})
  get_filename_component(lumora_page_name ${lumora_page} NAME_WE)
  add_test(NAME page_browser_${lumora_page_name}
    COMMAND lumora-browser --timeout 240 --plugin $<TARGET_FILE:lumora_fakeplugin> ${lumora_page})
  set_tests_properties(page_browser_${lumora_page_name} PROPERTIES TIMEOUT 300
    ENVIRONMENT "LP_NUM_THREADS=2;OSG_NOTIFY_LEVEL=NOTICE;LUMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR};LUMORA_BINARY_DIR=${CMAKE_BINARY_DIR}")
endforeach()

# Pages for nplumora get a generated building (LUMORA_PAGE_BUILDING) from a ctest fixture.
if(TARGET nplumora AND TARGET lumora-building)
  set(LUMORA_PAGE_BUILDING ${CMAKE_BINARY_DIR}/scratch/page_building)
  add_test(NAME page_fixture_building
    COMMAND lumora-building --elements 400 --out ${LUMORA_PAGE_BUILDING})
  set_tests_properties(page_fixture_building PROPERTIES FIXTURES_SETUP lumora_page_building)
  file(GLOB LUMORA_PLUGIN_PAGES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/pages/*.js)
  foreach(lumora_page ${LUMORA_PLUGIN_PAGES})
    get_filename_component(lumora_page_name ${lumora_page} NAME_WE)
    add_test(NAME page_${lumora_page_name}
      COMMAND lumora-browser --timeout 540 --plugin $<TARGET_FILE:nplumora> ${lumora_page})
    set_tests_properties(page_${lumora_page_name} PROPERTIES TIMEOUT 600
      FIXTURES_REQUIRED lumora_page_building
      ENVIRONMENT "LP_NUM_THREADS=2;OSG_NOTIFY_LEVEL=NOTICE;LUMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR};LUMORA_BINARY_DIR=${CMAKE_BINARY_DIR};LUMORA_PAGE_BUILDING=${LUMORA_PAGE_BUILDING}")
  endforeach()
endif()
