# What `cmake --install` puts under the prefix beside the two programs (their
# own install() lines stand with their targets): the menu entry, the AppStream
# metainfo, the icon in the hicolor theme and the man pages; and a .deb by cpack.
include(GNUInstallDirs)

set(HF_APP_ID org.harrowfen.Installer)
set(HF_SHARE ${CMAKE_SOURCE_DIR}/share)

# Both programs answer --version with the project's version.
foreach(program installer podtool)
  target_compile_definitions(${program} PRIVATE HF_VERSION="${PROJECT_VERSION}")
endforeach()

install(FILES ${HF_SHARE}/${HF_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${HF_SHARE}/${HF_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The man pages carry the version.
foreach(page installer.1 podtool.1)
  configure_file(${HF_SHARE}/man/${page} ${CMAKE_BINARY_DIR}/share/man/${page} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/share/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The compiled catalogues, beside the copies embedded in the installer.
if(HF_QM_FILES)
  install(FILES ${HF_QM_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/harrowfen/translations)
endif()

# The icon is drawn at build time from the shapes of the window's header icon.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(HF_ICON_SIZES 48 64 128)
set(HF_ICON_DIR ${CMAKE_BINARY_DIR}/share/icons/hicolor)
set(HF_ICON_FILES)
foreach(size ${HF_ICON_SIZES})
  list(APPEND HF_ICON_FILES ${HF_ICON_DIR}/${size}x${size}/apps/${HF_APP_ID}.png)
endforeach()
add_custom_command(OUTPUT ${HF_ICON_FILES}
  COMMAND Python3::Interpreter ${HF_SHARE}/icons/make_icons.py ${HF_ICON_DIR} ${HF_ICON_SIZES}
  DEPENDS ${HF_SHARE}/icons/make_icons.py ${CMAKE_SOURCE_DIR}/wizard/pictures/make_pictures.py
  COMMENT "Drawing the application icon"
  VERBATIM)
add_custom_target(hf_icons ALL DEPENDS ${HF_ICON_FILES})
install(DIRECTORY ${HF_ICON_DIR} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

set(CPACK_PACKAGE_NAME harrowfen-installer)
set(CPACK_PACKAGE_VENDOR "Harrowfen")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Installs the Harrowfen Linux distribution onto an iPod")
set(CPACK_PACKAGE_CONTACT "Harrowfen developers <devel@harrowfen.invalid>")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "e2fsprogs, dosfstools")
include(CPack)
