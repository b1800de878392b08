# What `cmake --install` puts under the prefix beside the two programs (their
# own install() lines stand with their targets): the menu entry, the AppStream
# metainfo, the icon in the hicolor theme and the man pages; and a .deb by cpack.
include(GNUInstallDirs)

set(HF_APP_ID org.harrowfen.installer)
set(HF_SHARE ${CMAKE_SOURCE_DIR}/share)
set(HF_PACKAGE harrowfen-installer)
set(HF_WEB_HOST www.harrowfen.org)
# The day of this version: the man pages' dates, the metainfo's release and
# the package changelog all say it.
set(HF_RELEASE_DATE 2027-01-02)
execute_process(COMMAND date -u -R -d "${HF_RELEASE_DATE} 12:00:00"
  OUTPUT_VARIABLE HF_RELEASE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE)

# Both programs answer --version with the project's version.
foreach(program installer podtool)
  target_compile_definitions(${program} PRIVATE HF_VERSION="${PROJECT_VERSION}")
endforeach()

install(FILES ${HF_SHARE}/${HF_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${HF_SHARE}/${HF_APP_ID}.metainfo.xml ${CMAKE_BINARY_DIR}/share/${HF_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/share/${HF_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The package's documents: the licence terms and the changelog, as Debian has them.
set(HF_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${HF_PACKAGE})
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/share/doc/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/share/doc/changelog.gz
  COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/share/doc/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/share/doc/changelog
  VERBATIM)
add_custom_target(hf_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/share/doc/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${CMAKE_BINARY_DIR}/share/doc/changelog.gz
  DESTINATION ${HF_DOC_DIR})

# The man pages carry the version and its date.
foreach(page installer.1 podtool.1)
  configure_file(${HF_SHARE}/man/${page} ${CMAKE_BINARY_DIR}/share/man/${page} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/share/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The compiled catalogues; the installer reads them from here, and its
# embedded copies only when run from the build tree.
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

set(CPACK_PACKAGE_NAME ${HF_PACKAGE})
set(CPACK_PACKAGE_VENDOR "Harrowfen")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Installs the Harrowfen Linux distribution onto an iPod")
set(CPACK_PACKAGE_DESCRIPTION "The Harrowfen Installer puts the Harrowfen Linux distribution onto an old
iPod in disk mode and maintains it afterwards. It backs up the firmware
partition, makes a Linux partition out of the firmware or music partition
and formats it, installs and updates packages from a package list, puts a
boot loader before the Apple firmware and uninstalls by restoring the backup.
.
Every step can also be done from a shell with podtool, which reads and
writes the iPod's ext2 and FAT32 partitions and its firmware images.")
set(CPACK_PACKAGE_CONTACT "Harrowfen developers <devel@harrowfen.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://${HF_WEB_HOST}/")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A desktop user reaches the disk through udisks2, which asks polkit.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udisks2, polkitd, e2fsprogs, dosfstools")
# Compressed man pages (cmake --install leaves them plain) and stripped
# programs, their symbols kept apart in debug-symbols/ beside the package.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian/prepare-package.cmake)
include(CPack)
