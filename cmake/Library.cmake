# webinstaller_library(name dir [deps...]): a static library of every .cpp in
# dir (not recursive). A folder without sources yet gets an empty unit, so the
# target always exists.
function(webinstaller_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${sources} "namespace { [[maybe_unused]] int empty_unit; }\n")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
  webinstaller_warnings(${name})
endfunction()
