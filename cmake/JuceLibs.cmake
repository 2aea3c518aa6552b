# JUCE from the system package, each module compiled once, into three static
# libraries, each built on the one before:
#   lorikeet_juce_core  - core, events, data structures
#   lorikeet_juce_audio - audio basics, formats and devices, dsp, cryptography
#   lorikeet_juce_gui   - graphics and gui
# The model, the settings and the platform adapters link the first, the
# engine-side layers the second, the user interface the third.

find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(LK_CODECS REQUIRED IMPORTED_TARGET flac vorbisenc vorbisfile vorbis ogg)
pkg_check_modules(LK_ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(LK_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LK_ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LK_IMAGES REQUIRED IMPORTED_TARGET libpng libjpeg)
pkg_check_modules(LK_FREETYPE REQUIRED IMPORTED_TARGET freetype2 fontconfig)

set(LK_JUCE_CORE_MODULES juce_core juce_events juce_data_structures)
set(LK_JUCE_AUDIO_MODULES
    juce_cryptography juce_audio_basics juce_audio_formats juce_audio_devices juce_dsp)
set(LK_JUCE_GUI_MODULES juce_graphics juce_gui_basics)

# Settings every translation unit that includes a JUCE header must agree on.
set(LK_JUCE_DEFINITIONS
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_ALSA=1
    JUCE_JACK=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1>
    $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1>)

function(lk_juce_library target)
    cmake_parse_arguments(ARG "" "" "MODULES;AVAILABLE" ${ARGN})
    set(sources)
    foreach(module IN LISTS ARG_MODULES)
        list(APPEND sources "${JUCE_MODULES_DIR}/${module}/${module}.cpp")
    endforeach()
    add_library(${target} STATIC ${sources})
    set_property(GLOBAL APPEND PROPERTY LK_JUCE_LIBRARIES ${target})
    set_property(GLOBAL PROPERTY LK_JUCE_MODULES_${target} ${ARG_MODULES})
    target_include_directories(${target} SYSTEM PUBLIC "${JUCE_MODULES_DIR}")
    target_compile_definitions(${target} PUBLIC ${LK_JUCE_DEFINITIONS})
    foreach(module IN LISTS ARG_AVAILABLE)
        target_compile_definitions(${target} PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)
    endforeach()
    target_compile_features(${target} PUBLIC cxx_std_17)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    # JUCE's own code is not ours to lint.
    target_compile_options(${target} PRIVATE -w)
    if(LORIKEET_SANITIZE)
        # The framework shifts negative samples left and copies empty blocks
        # from null pointers: harmless on every compiler we use, and not ours
        # to change. Everything of ours keeps the full checks.
        target_compile_options(${target} PRIVATE -fno-sanitize=shift-base,nonnull-attribute)
    endif()
endfunction()

# Each library says which modules it adds; what links it sees those of the
# libraries below as well.
lk_juce_library(lorikeet_juce_core
    MODULES ${LK_JUCE_CORE_MODULES}
    AVAILABLE ${LK_JUCE_CORE_MODULES})
target_link_libraries(lorikeet_juce_core PUBLIC
    PkgConfig::LK_CURL PkgConfig::LK_ZLIB Threads::Threads ${CMAKE_DL_LIBS} rt)

lk_juce_library(lorikeet_juce_audio
    MODULES ${LK_JUCE_AUDIO_MODULES}
    AVAILABLE ${LK_JUCE_AUDIO_MODULES})
target_link_libraries(lorikeet_juce_audio PUBLIC lorikeet_juce_core PkgConfig::LK_CODECS PkgConfig::LK_ALSA)

lk_juce_library(lorikeet_juce_gui
    MODULES ${LK_JUCE_GUI_MODULES}
    AVAILABLE ${LK_JUCE_GUI_MODULES})
target_link_libraries(lorikeet_juce_gui PUBLIC lorikeet_juce_audio PkgConfig::LK_FREETYPE PkgConfig::LK_IMAGES)
