# Shared libraries loaded on their first call instead of at the start of every program.
#
#   velmio_load_late(TARGET PkgConfig::X LIBRARIES name... [DROP name...])
#     takes lib<name>.so out of the imported target's link libraries and links in its place a
#     stub (velmio_late_<name>, written by scripts/late_stubs from the library's exports) whose
#     hidden trampolines load the library by its soname when one of its functions is first
#     called. DROP names libraries that only the deferred ones need (ICU's data): they leave the
#     link too and come with the library that needs them.
#
# Every program of the build links the stubs (the app, the core host, velmio-call, the tests), so
# the tests run through them. A velmio-call read needs none of these libraries: named at link time
# they and what they pull (about 40 more) were mapped and relocated at every start, which is most
# of its CPU when many start at once.
#
# The trampolines are x86-64 assembly; on other machines the libraries are linked as before.

set(VELMIO_LATE_STUBS ${PROJECT_SOURCE_DIR}/scripts/late_stubs)

# velmio_late_stub(NAME LIBRARY [SONAME what to load] [DEPENDS target]): the stub target
# velmio_late_<NAME> of LIBRARY (made once per name). Without SONAME the library's own soname is
# read here, once, and recorded in the global property VELMIO_LATE_SONAMES for the test that checks
# no program names it.
function(velmio_late_stub name library)
  cmake_parse_arguments(S "" "SONAME;DEPENDS" "" ${ARGN})
  string(MAKE_C_IDENTIFIER "${name}" id)
  if(TARGET velmio_late_${id})
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/late_stubs/${id}.c)
  set(soname ${S_SONAME})
  if(NOT soname)
    execute_process(COMMAND readelf -d -W ${library} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
    if(NOT dynamic MATCHES "Library soname: \\[([A-Za-z0-9._+-]+)\\]")
      message(FATAL_ERROR "${library}: no soname")
    endif()
    set(soname ${CMAKE_MATCH_1})
    set_property(GLOBAL APPEND PROPERTY VELMIO_LATE_SONAMES ${soname})
  endif()
  add_custom_command(OUTPUT ${source}
    COMMAND ${Python3_EXECUTABLE} ${VELMIO_LATE_STUBS} --library ${library} --name ${id} --out ${source}
            --soname ${soname}
    DEPENDS ${VELMIO_LATE_STUBS} ${library} ${S_DEPENDS}
    COMMENT "Writing the load-on-first-call stub of ${name}")
  add_library(velmio_late_${id} STATIC ${source})
  set_target_properties(velmio_late_${id} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(velmio_late_${id} PRIVATE -Wall -Wextra)
  target_link_libraries(velmio_late_${id} PUBLIC ${CMAKE_DL_LIBS} Threads::Threads)
endfunction()

function(velmio_load_late)
  cmake_parse_arguments(L "" "TARGET" "LIBRARIES;DROP" ${ARGN})
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    return()
  endif()
  get_target_property(items ${L_TARGET} INTERFACE_LINK_LIBRARIES)
  set(kept "")
  set(stubs "")
  foreach(item IN LISTS items)
    get_filename_component(file "${item}" NAME)
    set(handled FALSE)
    foreach(name IN LISTS L_LIBRARIES)
      if(file STREQUAL "lib${name}.so")
        velmio_late_stub(${name} ${item})
        string(MAKE_C_IDENTIFIER "${name}" id)
        list(APPEND stubs velmio_late_${id})
        set(handled TRUE)
      endif()
    endforeach()
    foreach(name IN LISTS L_DROP)
      if(file STREQUAL "lib${name}.so")
        set(handled TRUE)
      endif()
    endforeach()
    if(NOT handled)
      list(APPEND kept "${item}")
    endif()
  endforeach()
  list(LENGTH L_LIBRARIES wanted)
  list(LENGTH stubs found)
  if(NOT wanted EQUAL found)
    message(FATAL_ERROR "${L_TARGET}: not all of ${L_LIBRARIES} are among its libraries (${items})")
  endif()
  set_target_properties(${L_TARGET} PROPERTIES INTERFACE_LINK_LIBRARIES "${kept};${stubs}")
endfunction()
