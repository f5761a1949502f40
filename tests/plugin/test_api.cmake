# The scripting object in-process: the plug-in object on a real window with a test browser host.
target_link_libraries(${name} PRIVATE nplumora lumora_building terravia_api)

# What the scripting pages (pages/api_*.js, pages/progress_*.js) load, made when the project is
# built: the generated building (paged, and whole for playbacks) under testdata/pages/building,
# a sky box and a background image under testdata/pages/sky.
set(LUMORA_API_PAGE_DATA ${CMAKE_BINARY_DIR}/testdata/pages)
add_executable(lumora-api-page-data ${CMAKE_CURRENT_LIST_DIR}/api_page_data.cpp)
target_link_libraries(lumora-api-page-data PRIVATE lumora_building -Wl,--no-as-needed bim)
add_custom_command(
  OUTPUT ${LUMORA_API_PAGE_DATA}/building/whole.osgb ${LUMORA_API_PAGE_DATA}/sky/posX.jpg
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${LUMORA_API_PAGE_DATA}/building ${LUMORA_API_PAGE_DATA}/sky
  COMMAND lumora-api-page-data 400 ${LUMORA_API_PAGE_DATA}/building
  COMMAND lumora-sky-images --out ${LUMORA_API_PAGE_DATA}/sky --size 64
  DEPENDS lumora-api-page-data lumora-sky-images
  COMMENT "Page data of the scripting pages")

# The plug-in library once more, in a directory without the globe plug-in beside it: the pages run
# with it to check the scripting object without a globe.
add_custom_command(
  OUTPUT ${LUMORA_API_PAGE_DATA}/noglobe/libnplumora.so
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMORA_API_PAGE_DATA}/noglobe
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:nplumora> ${LUMORA_API_PAGE_DATA}/noglobe/libnplumora.so
  DEPENDS nplumora
  COMMENT "Plug-in library without the globe plug-in")
add_custom_target(lumora_api_page_data ALL DEPENDS
  ${LUMORA_API_PAGE_DATA}/building/whole.osgb ${LUMORA_API_PAGE_DATA}/sky/posX.jpg
  ${LUMORA_API_PAGE_DATA}/noglobe/libnplumora.so)
add_dependencies(${name} lumora_api_page_data)

# The globe page once more, with the library that finds no globe plug-in.
add_test(NAME page_api_globe_absent
  COMMAND lumora-browser --timeout 240 --plugin ${LUMORA_API_PAGE_DATA}/noglobe/libnplumora.so
          ${CMAKE_CURRENT_SOURCE_DIR}/pages/api_globe.js absent)
set_tests_properties(page_api_globe_absent PROPERTIES TIMEOUT 300
  ENVIRONMENT "LP_NUM_THREADS=2;OSG_NOTIFY_LEVEL=NOTICE;LUMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR};LUMORA_BINARY_DIR=${CMAKE_BINARY_DIR}")
