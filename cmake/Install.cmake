# What `cmake --install` puts where, and the Debian package CPack makes of it
# (scripts/package builds one).
#
#   bin/lorikeet, bin/lorikeet-cli               the window and the command line
#   share/applications/<id>.desktop              the menu entry
#   share/icons/hicolor/NxN/apps/lorikeet.png    the icon, drawn by `Lorikeet --icon`
#   share/mime/packages/lorikeet.xml             tapes and skin files
#   share/metainfo/<id>.metainfo.xml             the software centres' page
#   share/doc/lorikeet/                          copyright, and the fonts' licences
#
# The program carries its skins and faces inside it, so it reads nothing from
# share/lorikeet; a Colors folder put there is read as the installed skins.
include(GNUInstallDirs)

set(LK_APP_ID com.fernhollow.Lorikeet)
set(LK_DESKTOP_DIR "${PROJECT_SOURCE_DIR}/app/linux")
set(LK_ICON_SIZES 16 32 48 64 128 256 512)
set(LK_GENERATED "${PROJECT_BINARY_DIR}/desktop")

# The icons and the software centres' screenshots, drawn by the program itself
# (neither needs a display; a sanitizer build's program is not held to its
# leaks here, as the tests do not hold it).
set(LK_DRAW "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0 "$<TARGET_FILE:Lorikeet>")
set(LK_ICON_FILES)
foreach(size IN LISTS LK_ICON_SIZES)
    set(png "${LK_GENERATED}/icons/hicolor/${size}x${size}/apps/lorikeet.png")
    add_custom_command(OUTPUT "${png}"
        COMMAND ${LK_DRAW} --icon "${png}" --size ${size}
        DEPENDS Lorikeet
        COMMENT "Drawing the ${size} px icon"
        VERBATIM)
    list(APPEND LK_ICON_FILES "${png}")
endforeach()

# The screenshots the metainfo names (by these file names, under its web
# address); they are for the web site, not the package.
set(LK_SCREENSHOT_FILES)
foreach(shot IN ITEMS "deck:demo" "advanced:advanced" "album:album")
    string(REPLACE ":" ";" shot "${shot}")
    list(GET shot 0 name)
    list(GET shot 1 state)
    set(png "${LK_GENERATED}/screenshots/${name}.png")
    add_custom_command(OUTPUT "${png}"
        COMMAND ${LK_DRAW} --snapshot "${png}" --state ${state}
        DEPENDS Lorikeet
        COMMENT "Drawing the ${name} screenshot"
        VERBATIM)
    list(APPEND LK_SCREENSHOT_FILES "${png}")
endforeach()
add_custom_target(lorikeet_desktop_files ALL DEPENDS ${LK_ICON_FILES} ${LK_SCREENSHOT_FILES})

# The release in the metainfo is this version, dated the day it is configured
# (or SOURCE_DATE_EPOCH's day).
string(TIMESTAMP LK_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file("${LK_DESKTOP_DIR}/${LK_APP_ID}.metainfo.xml.in" "${LK_GENERATED}/${LK_APP_ID}.metainfo.xml" @ONLY)

# The programs go in under lower-case names, as commands are on Linux. A
# renamed program is installed as a file, so stripping is done here.
install(PROGRAMS "$<TARGET_FILE:Lorikeet>" DESTINATION "${CMAKE_INSTALL_BINDIR}" RENAME lorikeet)
install(PROGRAMS "$<TARGET_FILE:lorikeet-cli>" DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(program lorikeet lorikeet-cli)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\")
        endforeach()
    endif()")

install(FILES "${LK_DESKTOP_DIR}/${LK_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(DIRECTORY "${LK_GENERATED}/icons/" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")
install(FILES "${LK_DESKTOP_DIR}/lorikeet.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/mime/packages")
install(FILES "${LK_GENERATED}/${LK_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${LK_DESKTOP_DIR}/copyright" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/lorikeet")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/ui/look/fonts/LICENSES/"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/lorikeet/fonts")

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lorikeet)
set(CPACK_PACKAGE_VENDOR Fernhollow)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "audio recorder drawn as a cassette deck")
set(CPACK_PACKAGE_DESCRIPTION
    "Lorikeet records what the computer plays into takes, edits them without touching
their samples, mixes up to 16 tracks, measures and normalizes loudness, cleans up
hum, clicks and hiss, splits albums into tagged songs, and saves WAV, FLAC, Ogg
Vorbis, MP3 and AAC. lorikeet-cli does the same without a window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Fernhollow <lorikeet@fernhollow.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://fernhollow.com/lorikeet")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The dependencies come from the libraries the programs link; the framework
# opens the X extensions below itself at run time, where dpkg-shlibdeps cannot
# see them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libxcursor1, libxinerama1, libxrandr2, libxrender1")
# Packing installs only what is built: the target below builds the programs
# and their files (not the tests) and then packs them into LORIKEET_DEB_DIR.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
set(LORIKEET_DEB_DIR "${PROJECT_BINARY_DIR}/package" CACHE PATH "Where lorikeet_deb puts the Debian package")
add_custom_target(lorikeet_deb
    COMMAND "${CMAKE_CPACK_COMMAND}" --config "${PROJECT_BINARY_DIR}/CPackConfig.cmake" -B "${LORIKEET_DEB_DIR}"
    WORKING_DIRECTORY "${PROJECT_BINARY_DIR}"
    COMMENT "Packing lorikeet_${PROJECT_VERSION}_amd64.deb into ${LORIKEET_DEB_DIR}"
    VERBATIM)
add_dependencies(lorikeet_deb Lorikeet lorikeet-cli lorikeet_desktop_files)
