# With QEL_ONLY_TRACKED a build sees only the files that git knows (committed or staged), so that files still
# being written in a shared work tree cannot break it.
option(QEL_ONLY_TRACKED "Build only the sources that git tracks" OFF)
if(QEL_ONLY_TRACKED)
  execute_process(COMMAND git ls-files --cached WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE tracked OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" tracked "${tracked}")
  list(TRANSFORM tracked PREPEND "${PROJECT_SOURCE_DIR}/")
  set(QEL_TRACKED_FILES ${tracked} CACHE INTERNAL "")
endif()

# The sources matching a glob, less the untracked ones when QEL_ONLY_TRACKED is set.
function(qel_glob out)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${ARGN})
  if(QEL_ONLY_TRACKED)
    set(kept)
    foreach(file ${found})
      if(file IN_LIST QEL_TRACKED_FILES)
        list(APPEND kept ${file})
      endif()
    endforeach()
    set(found ${kept})
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A layer is one static library made of every source below source/cpp/<name>/.
function(qel_layer name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  qel_glob(sources ${PROJECT_SOURCE_DIR}/source/cpp/${name}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/source/cpp ${PROJECT_SOURCE_DIR}/include)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/source/cpp ${PROJECT_SOURCE_DIR}/include)
  endif()
  if(ARG_DEPENDS)
    if(sources)
      target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
    else()
      target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
    endif()
  endif()
endfunction()

# A deliverable: a shared library that exports exactly the names listed in its folder's "exports" file.
# -Bsymbolic and hidden visibility keep its copy of every global its own, so that five libraries loaded into
# one process with RTLD_LOCAL never share log paths, languages or tables, and dlclose really unloads.
function(qel_library name)
  cmake_parse_arguments(ARG "" "FOLDER" "DEPENDS" ${ARGN})
  set(folder ${PROJECT_SOURCE_DIR}/source/cpp/${ARG_FOLDER})
  qel_glob(sources ${folder}/*.cpp)
  add_library(${name} SHARED ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/source/cpp ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})

  set(exports ${folder}/exports)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${exports})
  file(STRINGS ${exports} names REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
  list(JOIN names ";\n    " symbols)
  set(script ${CMAKE_BINARY_DIR}/exports/${name}.map)
  file(WRITE ${script} "{\n  global:\n    ${symbols};\n  local: *;\n};\n")
  # Under the fuzzer the sanitizer runtime lives in the executable, so the library cannot resolve it alone.
  set(no_undefined -Wl,--no-undefined)
  if(QEL_FUZZ)
    set(no_undefined)
  endif()
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${script} -Wl,-Bsymbolic ${no_undefined} -Wl,--no-undefined-version)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script})
  set_property(GLOBAL APPEND PROPERTY QEL_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY QEL_EXPORTS_${name} ${exports})
endfunction()
