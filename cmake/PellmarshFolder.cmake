# Every source folder builds two static libraries: pm_<name> with the logic
# (QtCore, SQLite and our own layers only) and pm_<name>_ui with the windows.
# Files whose name starts with "Unt" or ends with "Widget" are windows; all
# other sources of the folder are logic. Sources are picked up by glob so that
# a new file needs no edit here.
set_property(GLOBAL PROPERTY PM_LOGIC_LIBRARIES "")

# Precompiled headers: the Qt and standard headers that nearly every file
# reads are parsed once per kind of target (logic, windows, tests) instead of
# once per file; that parse was most of the build's cost. Each kind compiles
# its header in one small target and the others reuse it.
option(PELLMARSH_PCH "Share precompiled headers between the targets" ON)

# Each library compiles as one unit: the headers every file of a folder reads
# are parsed once instead of once per file, which halves the libraries'
# compile time. Anonymous helpers of the files then share one scope, so two
# files must not define the same name; switched off, every file compiles on
# its own, which shows that none leans on a neighbour's includes or helpers.
option(PELLMARSH_UNITY "Compile each library as one unit" ON)

function(pm_pch_base kind header)
  add_library(pm_pch_${kind} STATIC "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
  target_link_libraries(pm_pch_${kind} PRIVATE ${ARGN})
  if(PELLMARSH_PCH)
    target_precompile_headers(pm_pch_${kind} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/${header}")
  endif()
endfunction()

function(pm_use_pch target kind)
  if(PELLMARSH_PCH)
    target_precompile_headers(${target} REUSE_FROM pm_pch_${kind})
  endif()
endfunction()

# A new file picked up by the glob changes the target's sources, but the Ninja
# rule that runs moc only depends on the files moc saw last time, so an
# existing build folder would link new windows without their moc output
# ("undefined reference to vtable"). When the source list differs from the one
# of the last configure, moc's stamp is removed so that it runs again.
function(pm_moc_follows_sources target sources)
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt")
  set(previous "")
  if(EXISTS "${list_file}")
    file(READ "${list_file}" previous)
  endif()
  if(NOT previous STREQUAL sources)
    file(WRITE "${list_file}" "${sources}")
    file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp")
  endif()
endfunction()

function(pm_folder name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS;UI_LIBS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  set(logic_sources "")
  set(ui_sources "")
  foreach(src IN LISTS all_sources)
    get_filename_component(base "${src}" NAME_WE)
    if(base STREQUAL "main")
      continue()
    elseif(base MATCHES "^Unt" OR base MATCHES "Widget$")
      list(APPEND ui_sources "${src}")
    else()
      list(APPEND logic_sources "${src}")
    endif()
  endforeach()
  if(NOT logic_sources)
    set(logic_sources "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  if(NOT ui_sources)
    set(ui_sources "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
  endif()

  pm_check_logic_includes(${name} ${logic_sources})
  add_library(pm_${name} STATIC ${logic_sources})
  target_include_directories(pm_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(pm_${name} PUBLIC Qt6::Core ${ARG_LIBS})
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(pm_${name} PUBLIC pm_${dep})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY PM_LOGIC_LIBRARIES pm_${name})
  pm_use_pch(pm_${name} logic)

  add_library(pm_${name}_ui STATIC ${ui_sources})
  pm_moc_follows_sources(pm_${name} "${logic_sources}")
  pm_moc_follows_sources(pm_${name}_ui "${ui_sources}")
  target_link_libraries(pm_${name}_ui PUBLIC pm_${name} Qt6::Widgets Qt6::PrintSupport ${ARG_UI_LIBS})
  pm_use_pch(pm_${name}_ui ui)
  if(PELLMARSH_UNITY)
    # For the warning switched off, see the test programs' units.
    set_target_properties(pm_${name} pm_${name}_ui PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    target_compile_options(pm_${name} PRIVATE -Wno-subobject-linkage)
    target_compile_options(pm_${name}_ui PRIVATE -Wno-subobject-linkage)
  endif()
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(pm_${name}_ui PUBLIC pm_${dep}_ui)
  endforeach()
  # moc reads headers only, and no library makes a header, yet by default
  # each library's moc step waits until the libraries it links are built:
  # with one unit per library that made the build one long chain, leaving a
  # core idle for minutes.
  set_target_properties(pm_${name} pm_${name}_ui PROPERTIES AUTOGEN_ORIGIN_DEPENDS OFF)
endfunction()

# Fails the configure step when a logic file includes a header of Qt Widgets,
# Print Support or Charts, one of our windows, or the message layer
# (platform/Messages.h): declared links alone do not show that, since a static
# library may call what it never links. Logic never shows a box or asks a
# question; it throws or returns what to say and its window says it. The
# layer's own two files (platform/Messages.h and Messages.cpp, QtCore only:
# the handler the program or a test installs, and the tests' scripted
# answerer) are the only logic files that may name it.
function(pm_check_logic_includes name)
  get_property(widget_headers GLOBAL PROPERTY PM_WIDGET_HEADERS)
  if(NOT widget_headers)
    set(widget_headers "")
    foreach(module Widgets PrintSupport Charts)
      get_target_property(dirs Qt6::${module} INTERFACE_INCLUDE_DIRECTORIES)
      foreach(dir IN LISTS dirs)
        if(IS_DIRECTORY "${dir}" AND dir MATCHES "Qt(Widgets|PrintSupport|Charts)$")
          file(GLOB headers RELATIVE "${dir}" "${dir}/Q*")
          list(APPEND widget_headers ${headers})
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES widget_headers)
    set_property(GLOBAL PROPERTY PM_WIDGET_HEADERS "${widget_headers}")
  endif()
  foreach(src IN LISTS ARGN)
    file(STRINGS "${src}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" header "${line}")
      get_filename_component(base "${header}" NAME)
      get_filename_component(stem "${header}" NAME_WE)
      if(header MATCHES "^Qt(Widgets|PrintSupport|Charts)/" OR base IN_LIST widget_headers
         OR (header MATCHES "\\.h$" AND (stem MATCHES "^Unt" OR stem MATCHES "Widget$")))
        message(FATAL_ERROR "${src} is logic of pm_${name} and includes ${header}: logic must not use Qt Widgets")
      endif()
      if((header MATCHES "(^|/)platform/Messages\\.h$" OR header STREQUAL "Messages.h")
         AND NOT src MATCHES "/platform/Messages\\.(h|cpp)$")
        message(FATAL_ERROR "${src} is logic of pm_${name} and includes ${header}: "
                            "logic returns or throws what to say, only windows show messages")
      endif()
    endforeach()
  endforeach()
endfunction()

# Fails the configure step when a logic library reaches Qt Widgets, directly
# or through another library.
function(pm_check_logic_libraries)
  get_property(libs GLOBAL PROPERTY PM_LOGIC_LIBRARIES)
  foreach(lib IN LISTS libs)
    set(pending ${lib})
    set(seen "")
    while(pending)
      list(POP_FRONT pending current)
      if(current IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${current})
      if(current MATCHES "Qt6?::(Widgets|PrintSupport|Charts)" OR current MATCHES "_ui$")
        message(FATAL_ERROR "logic library ${lib} links ${current}: logic must not use Qt Widgets")
      endif()
      if(TARGET ${current})
        get_target_property(links ${current} LINK_LIBRARIES)
        if(links)
          list(APPEND pending ${links})
        endif()
      endif()
    endwhile()
  endforeach()
endfunction()
