# Builds the front end with Vite and embeds its output in the executable: one
# .incbin per file in a generated assembler file, plus a generated index.
enable_language(ASM)

set(TAVRIN_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(TAVRIN_DIST_DIR ${CMAKE_BINARY_DIR}/frontend-dist)
set(TAVRIN_ASSETS_S ${CMAKE_BINARY_DIR}/generated/assets.S)
set(TAVRIN_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/assets_index.cpp)

find_program(TAVRIN_NPX npx REQUIRED)
file(GLOB_RECURSE TAVRIN_FRONTEND_SOURCES CONFIGURE_DEPENDS
  ${TAVRIN_FRONTEND_DIR}/src/* ${TAVRIN_FRONTEND_DIR}/public/*)
set(TAVRIN_FRONTEND_INPUTS
  ${TAVRIN_FRONTEND_SOURCES}
  ${TAVRIN_FRONTEND_DIR}/index.html
  ${TAVRIN_FRONTEND_DIR}/vite.config.js
  ${TAVRIN_FRONTEND_DIR}/package-lock.json
  ${CMAKE_SOURCE_DIR}/src/shell_gtk/gen_assets.cmake)
if(EXISTS ${TAVRIN_FRONTEND_DIR}/node_modules/.package-lock.json)
  list(APPEND TAVRIN_FRONTEND_INPUTS ${TAVRIN_FRONTEND_DIR}/node_modules/.package-lock.json)
endif()

add_custom_command(
  OUTPUT ${TAVRIN_ASSETS_S} ${TAVRIN_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -E echo "Building the front end"
  COMMAND ${CMAKE_COMMAND} -DFRONTEND=${TAVRIN_FRONTEND_DIR} -P ${CMAKE_SOURCE_DIR}/src/shell_gtk/check_frontend.cmake
  COMMAND ${TAVRIN_NPX} --no-install vite build --logLevel warn --outDir ${TAVRIN_DIST_DIR} --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -DDIST=${TAVRIN_DIST_DIR} -DOUT_S=${TAVRIN_ASSETS_S} -DOUT_CPP=${TAVRIN_ASSETS_CPP}
          -P ${CMAKE_SOURCE_DIR}/src/shell_gtk/gen_assets.cmake
  WORKING_DIRECTORY ${TAVRIN_FRONTEND_DIR}
  DEPENDS ${TAVRIN_FRONTEND_INPUTS}
  VERBATIM)

target_sources(tavrin PRIVATE ${TAVRIN_ASSETS_S} ${TAVRIN_ASSETS_CPP})
# The assembler file names the asset files only inside .incbin: rebuild it whenever they are remade.
set_source_files_properties(${TAVRIN_ASSETS_S} PROPERTIES OBJECT_DEPENDS ${TAVRIN_ASSETS_CPP})
