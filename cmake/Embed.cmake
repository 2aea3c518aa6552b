# Compiles files into a library as byte arrays, at build time and from where
# they are installed (nothing is downloaded): lk_embed_file(target symbol path
# PACKAGE debian-package) makes a generated source that defines, in
# `NAMESPACE` (lorikeet::embedded unless given),
#     const unsigned char <symbol>[];   const std::size_t <symbol>Size;
# and adds it to the target. A missing file stops the configuration with the
# package that brings it (scripts/setup installs it).
function(lk_embed_file target symbol path)
    cmake_parse_arguments(ARG "" "PACKAGE;NAMESPACE" "" ${ARGN})
    if(NOT ARG_NAMESPACE)
        set(ARG_NAMESPACE lorikeet::embedded)
    endif()
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "${target} bundles ${path}, which is missing: install the Debian package "
                            "${ARG_PACKAGE} (scripts/setup installs it)")
    endif()
    set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
    add_custom_command(
        OUTPUT "${output}"
        COMMAND "${CMAKE_COMMAND}" "-DINPUT=${path}" "-DOUTPUT=${output}" "-DSYMBOL=${symbol}"
                "-DNAMESPACE=${ARG_NAMESPACE}" "-DPACKAGE=${ARG_PACKAGE}"
                -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedFile.cmake"
        DEPENDS "${path}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedFile.cmake"
        COMMENT "Embedding ${path}"
        VERBATIM)
    target_sources(${target} PRIVATE "${output}")
endfunction()
