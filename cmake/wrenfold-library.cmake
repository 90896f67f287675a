# wrenfold_library(TARGET EXPORT_NAME name SOURCES src... HEADER_DIRS dir... HEADERS hdr...
#                  [PUBLIC lib...] [PRIVATE lib...]): every library of the family is made here,
# alike. A shared library versioned as the project, its public headers installed from
# HEADER_DIRS, the private framing module built in (never installed), only the wrenfold namespaces
# exported, no undefined symbols, calls inside the library bound to its own definitions, and once
# installed it finds its sibling libraries beside itself, wherever the tree moves.
set(wrenfold_framing_dir ${CMAKE_CURRENT_LIST_DIR}/../framing)
cmake_path(NORMAL_PATH wrenfold_framing_dir)
set(wrenfold_framing_sources ${wrenfold_framing_dir}/frame-reader.cpp
                             ${wrenfold_framing_dir}/gzip-header.cpp
                             ${wrenfold_framing_dir}/stream-verdicts.cpp
                             ${wrenfold_framing_dir}/frame-writer.cpp
                             ${wrenfold_framing_dir}/member-frame.cpp
                             ${wrenfold_framing_dir}/fingerprint-capture.cpp
                             ${wrenfold_framing_dir}/member-walk.cpp
                             ${wrenfold_framing_dir}/point-recorder.cpp)
set(wrenfold_symbol_map ${CMAKE_CURRENT_LIST_DIR}/wrenfold-zlib.map)

function(wrenfold_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXPORT_NAME"
                        "SOURCES;HEADER_DIRS;HEADERS;PUBLIC;PRIVATE")
  list(TRANSFORM arg_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
  add_library(${target} SHARED ${arg_SOURCES} ${wrenfold_framing_sources})
  add_library(wrenfold::${arg_EXPORT_NAME} ALIAS ${target})
  target_sources(${target} PUBLIC
    FILE_SET HEADERS BASE_DIRS ${arg_HEADER_DIRS} FILES ${arg_HEADERS})
  target_include_directories(${target} PRIVATE ${wrenfold_framing_dir})
  target_link_libraries(${target} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  set_target_properties(${target} PROPERTIES
    EXPORT_NAME ${arg_EXPORT_NAME}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${wrenfold_symbol_map}
    INSTALL_RPATH "\$ORIGIN")
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${wrenfold_symbol_map}" "LINKER:--no-undefined")
  # Calls inside the library bind to its own definitions, so they inline; the engines' own
  # symbols stay interposable, since they are not ours.
  target_compile_options(${target} PRIVATE -fno-semantic-interposition)
  wrenfold_warnings(${target})
endfunction()
