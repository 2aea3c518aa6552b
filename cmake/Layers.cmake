# A layer is one folder compiled into one static library that links only the
# layers (and JUCE libraries) below it.
#
# The table at the end of this file is the one place the layers are written
# down: lowest first, each with its folder, its library and what that library
# links. A layer includes only from its own folder and from the layers it
# builds on (what it links, and what those link in turn). Each folder's
# CMakeLists.txt makes its library with lk_layer(); the layer check among the
# tests (tests/layers/check_layers.sh) holds every folder to the table, and
# the README's Layout table lists the layers as the table does.
#
# LK_WARNINGS is what every target of ours (layers, programs, tests, benchmarks)
# compiles with; with LORIKEET_WERROR (on by default) a warning stops the build.
# JUCE's own sources are compiled with -w and its headers are system headers.
set(LK_WARNINGS -Wall -Wextra -Wshadow -Wdouble-promotion
    -Wno-unused-parameter -Wno-missing-field-initializers)
if(LORIKEET_WERROR)
    list(APPEND LK_WARNINGS -Werror)
endif()

# One line of the table: the layer's folder, its library, then what the
# library links, each a layer above in the table or a JUCE library.
function(lk_table_layer folder target)
    get_property(declared GLOBAL PROPERTY LK_LAYER_TARGETS)
    get_property(juce GLOBAL PROPERTY LK_JUCE_LIBRARIES)
    foreach(dep IN LISTS ARGN)
        if(NOT dep IN_LIST declared AND NOT dep IN_LIST juce)
            message(FATAL_ERROR "The layer ${folder} links ${dep}, which is neither a layer below it nor a JUCE library")
        endif()
    endforeach()
    if(target IN_LIST declared)
        message(FATAL_ERROR "${target} is in the layer table twice")
    endif()
    set_property(GLOBAL APPEND PROPERTY LK_LAYER_TARGETS "${target}")
    set_property(GLOBAL PROPERTY "LK_LAYER_FOLDER_${target}" "${folder}")
    set_property(GLOBAL PROPERTY "LK_LAYER_DEPS_${target}" "${ARGN}")
endfunction()

# Makes the library of the layer in the current folder from every source below
# it (but those matching EXCLUDE), linking what its line in the table names.
function(lk_layer target)
    cmake_parse_arguments(ARG "" "EXCLUDE" "" ${ARGN})
    get_property(folder GLOBAL PROPERTY "LK_LAYER_FOLDER_${target}")
    get_property(deps GLOBAL PROPERTY "LK_LAYER_DEPS_${target}")
    file(RELATIVE_PATH here "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT folder STREQUAL here)
        message(FATAL_ERROR "${here} makes ${target}, but the layer table in cmake/Layers.cmake does not give it that folder")
    endif()

    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    if(ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
    endif()
    set(has_cpp OFF)
    foreach(s IN LISTS sources)
        if(s MATCHES "\\.cpp$")
            set(has_cpp ON)
        endif()
    endforeach()
    if(has_cpp)
        add_library(${target} STATIC ${sources})
        target_link_libraries(${target} PUBLIC ${deps})
        target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
        target_compile_options(${target} PRIVATE ${LK_WARNINGS})
    else()
        add_library(${target} INTERFACE)
        target_link_libraries(${target} INTERFACE ${deps})
        target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}")
    endif()
endfunction()

# The libraries of the layers the table puts before `target`.
function(lk_layers_below target out)
    get_property(declared GLOBAL PROPERTY LK_LAYER_TARGETS)
    list(FIND declared "${target}" index)
    if(index LESS 0)
        message(FATAL_ERROR "${target} is not in the layer table")
    endif()
    list(SUBLIST declared 0 ${index} below)
    set(${out} ${below} PARENT_SCOPE)
endfunction()

# Writes the table for the layer check, once every folder has made its library:
#   layer <target> <folder>
#   deps <target> <what its line in the table links; for JUCE, what it links>
#   links <target> <the layers and JUCE libraries the library really links>
#   modules <JUCE library> <its modules>
function(lk_write_layer_table file)
    get_property(declared GLOBAL PROPERTY LK_LAYER_TARGETS)
    get_property(juce GLOBAL PROPERTY LK_JUCE_LIBRARIES)
    set(text "")
    foreach(target IN LISTS juce declared)
        if(NOT TARGET ${target})
            message(FATAL_ERROR "The layer table names ${target}, but no folder makes it")
        endif()
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(linked ${target} INTERFACE_LINK_LIBRARIES)
        else()
            get_target_property(linked ${target} LINK_LIBRARIES)
        endif()
        set(ours "")
        foreach(item IN LISTS linked)
            if(item MATCHES "^lorikeet_")
                list(APPEND ours ${item})
            endif()
        endforeach()
        list(JOIN ours " " ours)
        if(target IN_LIST juce)
            get_property(modules GLOBAL PROPERTY "LK_JUCE_MODULES_${target}")
            list(JOIN modules " " modules)
            string(APPEND text "modules ${target} ${modules}\ndeps ${target} ${ours}\n")
        else()
            get_property(folder GLOBAL PROPERTY "LK_LAYER_FOLDER_${target}")
            get_property(deps GLOBAL PROPERTY "LK_LAYER_DEPS_${target}")
            list(JOIN deps " " deps)
            string(APPEND text "layer ${target} ${folder}\ndeps ${target} ${deps}\nlinks ${target} ${ours}\n")
        endif()
    endforeach()
    file(WRITE "${file}" "${text}")
endfunction()

# The layers, lowest first: folder, library, what it links. Outside libraries
# (FFmpeg, LAME, the desktop's, libcurl) are linked privately in the folders of the
# platform layers that wrap them.
lk_table_layer(model            lorikeet_model     lorikeet_juce_core)
lk_table_layer(settings         lorikeet_settings  lorikeet_juce_core)
lk_table_layer(platform/system  lorikeet_system)
lk_table_layer(platform/codecs  lorikeet_codecs    lorikeet_juce_core)
lk_table_layer(platform/desktop lorikeet_desktop   lorikeet_juce_core)
lk_table_layer(formats          lorikeet_formats   lorikeet_model lorikeet_settings lorikeet_system lorikeet_codecs
                                                   lorikeet_juce_audio)
lk_table_layer(engine           lorikeet_engine    lorikeet_model lorikeet_juce_audio)
lk_table_layer(render           lorikeet_render    lorikeet_engine lorikeet_formats)
lk_table_layer(record           lorikeet_record    lorikeet_model lorikeet_desktop lorikeet_system lorikeet_juce_audio)
lk_table_layer(analysis         lorikeet_analysis  lorikeet_model lorikeet_engine lorikeet_render)
lk_table_layer(batch            lorikeet_batch     lorikeet_settings lorikeet_formats)
lk_table_layer(session          lorikeet_session   lorikeet_model lorikeet_settings lorikeet_desktop lorikeet_engine
                                                   lorikeet_formats lorikeet_render lorikeet_record lorikeet_analysis)
lk_table_layer(update           lorikeet_update    lorikeet_juce_core)
lk_table_layer(ui               lorikeet_ui        lorikeet_session lorikeet_batch lorikeet_desktop lorikeet_update
                                                   lorikeet_juce_gui)
lk_table_layer(app              lorikeet_app       lorikeet_ui)
lk_table_layer(cli              lorikeet_cli       lorikeet_session lorikeet_batch)
