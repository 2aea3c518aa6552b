#!/usr/bin/env bash
# Holds the tree to the layer table of cmake/Layers.cmake:
#   - each layer's sources include (#include "<folder>/...") only from their
#     own folder and the layers it builds on, and JUCE modules (<juce_x/...>)
#     only of the JUCE libraries it builds on;
#   - each layer's library links only what its line in the table names;
#   - the engine's test program needs none of the sound server's, the bus's,
#     the display's, FFmpeg's or LAME's libraries;
#   - the README's Layout table lists the layers, libraries and links as the
#     table does, in its order.
# Every breach is named (file and include, library and link); any fails.
# Usage: check_layers.sh SOURCE_DIR LAYER_TABLE ENGINE_TEST_PROGRAM
#   LAYER_TABLE is the file the build writes with lk_write_layer_table.
set -euo pipefail

root=$1
table=$2
engine_tests=$3

breaches=0
breach() {
    echo "$*" >&2
    breaches=$((breaches + 1))
}

declare -A folder deps links modules
layers=()
while read -r kind name values; do
    case "$kind" in
        layer) folder[$name]=$values; layers+=("$name") ;;
        deps) deps[$name]=$values ;;
        links) links[$name]=$values ;;
        modules) modules[$name]=$values ;;
    esac
done <"$table"
if [ ${#layers[@]} -eq 0 ]; then
    echo "no layers in $table" >&2
    exit 1
fi

# The libraries a library builds on, itself included, one per line.
below() {
    local -A seen=()
    local stack=("$1") t
    while [ ${#stack[@]} -gt 0 ]; do
        t=${stack[-1]}
        unset 'stack[-1]'
        [ -n "${seen[$t]:-}" ] && continue
        seen[$t]=1
        echo "$t"
        # shellcheck disable=SC2206
        stack+=(${deps[$t]:-})
    done
}

# The layer whose folder holds `path` (the longest folder that starts it).
owner() {
    local path=$1 best="" found="" t
    for t in "${layers[@]}"; do
        if [[ $path == "${folder[$t]}/"* ]] && [ ${#folder[$t]} -gt ${#best} ]; then
            best=${folder[$t]}
            found=$t
        fi
    done
    [ -n "$best" ] && echo "$found"
    return 0
}

declare -A module_owner
for j in "${!modules[@]}"; do
    for m in ${modules[$j]}; do
        module_owner[$m]=$j
    done
done

include_quoted='#[[:space:]]*include[[:space:]]*"([^"]+)"'
include_juce='#[[:space:]]*include[[:space:]]*<(juce_[a-z_]+)/'
declare -A allowed
includes=0
for layer in "${layers[@]}"; do
    allowed=()
    while read -r t; do
        allowed[$t]=1
    done < <(below "$layer")

    # What the library links against what its line in the table names.
    for l in ${links[$layer]:-}; do
        if [[ " ${deps[$layer]} " != *" $l "* ]]; then
            breach "$layer links $l, which its line in cmake/Layers.cmake does not name"
        fi
    done

    dir="$root/${folder[$layer]}"
    [ -d "$dir" ] || { breach "$layer: no folder ${folder[$layer]}"; continue; }
    while IFS= read -r hit; do
        file=${hit%%:*}
        rest=${hit#*:}
        line=${rest%%:*}
        text=${rest#*:}
        relative=${file#"$root/"}
        [ "$(owner "$relative")" = "$layer" ] || continue   # a layer's folder inside this one
        includes=$((includes + 1))
        if [[ $text =~ $include_quoted ]]; then
            path=${BASH_REMATCH[1]}
            target=$(owner "$path")
            if [ -n "$target" ] && [ -z "${allowed[$target]:-}" ]; then
                breach "$relative:$line includes \"$path\": ${folder[$layer]} does not build on ${folder[$target]}"
            fi
        elif [[ $text =~ $include_juce ]]; then
            module=${BASH_REMATCH[1]}
            library=${module_owner[$module]:-}
            if [ -z "$library" ]; then
                breach "$relative:$line includes <$module/...>, a JUCE module no JUCE library compiles"
            elif [ -z "${allowed[$library]:-}" ]; then
                breach "$relative:$line includes <$module/...>: ${folder[$layer]} does not build on $library"
            fi
        fi
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' --include='*.h' --include='*.cpp' "$dir" || true)
done

# The engine's test program: the libraries it needs at run time.
if ! needed=$(readelf -d "$engine_tests" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); then
    breach "readelf could not read $engine_tests"
fi
for lib in $needed; do
    if [[ $lib =~ ^lib(pulse|dbus-|X11|Xss|Xext|xcb|av(codec|format|util|device|filter)|sw(resample|scale)|mp3lame) ]]; then
        breach "$(basename "$engine_tests") needs $lib: the engine links a desktop or codec library"
    fi
done

# The README's Layout table: | `folder` | `library` | links | what it holds |
readme_row='^\| `([^`]+)` \| `(lorikeet_[a-z_]+)` \|([^|]*)\|'
readme_layers=()
while IFS= read -r row; do
    if [[ $row =~ $readme_row ]]; then
        name=${BASH_REMATCH[2]}
        readme_layers+=("$name")
        said=$(grep -oE 'lorikeet_[a-z_]+' <<<"${BASH_REMATCH[3]}" | sort | tr '\n' ' ' || true)
        if [ -z "${folder[$name]:-}" ]; then
            breach "README.md lists $name, which is not in the layer table"
        else
            [ "${BASH_REMATCH[1]}" = "${folder[$name]}" ] ||
                breach "README.md puts $name in ${BASH_REMATCH[1]}, the table in ${folder[$name]}"
            table_links=$(tr ' ' '\n' <<<"${deps[$name]}" | grep . | sort | tr '\n' ' ' || true)
            [ "$said" = "$table_links" ] ||
                breach "README.md says $name links: ${said:-nothing}; the table: ${table_links:-nothing}"
        fi
    fi
done <"$root/README.md"
[ "${readme_layers[*]}" = "${layers[*]}" ] ||
    breach "README.md lists the layers as: ${readme_layers[*]}; the table, lowest first: ${layers[*]}"

if [ $breaches -gt 0 ]; then
    echo "$breaches breaches of the layer table" >&2
    exit 1
fi
echo "${#layers[@]} layers, $includes includes, their links, the engine's program and the README agree with the table"
