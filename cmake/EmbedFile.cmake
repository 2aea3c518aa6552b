# Writes one file as a C++ byte array (see lk_embed_file in Embed.cmake).
# Usage: cmake -DINPUT=file -DOUTPUT=source.cpp -DSYMBOL=name -DNAMESPACE=ns
#              [-DPACKAGE=debian-package] -P EmbedFile.cmake
foreach(var INPUT OUTPUT SYMBOL NAMESPACE)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "EmbedFile.cmake needs -D${var}=...")
    endif()
endforeach()
if(NOT EXISTS "${INPUT}")
    message(FATAL_ERROR "${INPUT} is missing: install the Debian package ${PACKAGE} (scripts/setup installs it)")
endif()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
if(digits EQUAL 0)
    message(FATAL_ERROR "${INPUT} is empty")
endif()
# 32 bytes a line, each as 0xNN.
string(REPEAT "[0-9a-f]" 64 line)
string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")

file(WRITE "${OUTPUT}.part"
    "// Made at build time by cmake/EmbedFile.cmake from ${INPUT}; not to be edited.\n"
    "#include <cstddef>\n\n"
    "namespace ${NAMESPACE}\n{\n"
    "extern const unsigned char ${SYMBOL}[];\n"
    "extern const std::size_t ${SYMBOL}Size;\n\n"
    "const unsigned char ${SYMBOL}[] = {\n${bytes}\n};\n"
    "const std::size_t ${SYMBOL}Size = sizeof (${SYMBOL});\n"
    "} // namespace ${NAMESPACE}\n")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
