# Installation of the two programs and, on Linux, the desktop entry, icons and AppStream
# metadata, plus a .deb package (`cpack -G DEB`) that depends on Debian's own runtime packages.
include(GNUInstallDirs)

install(TARGETS qovi qovi-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(QOVI_APP_ID app.qovi.QOVI)
set(_dist ${PROJECT_SOURCE_DIR}/dist/linux)
configure_file(${_dist}/${QOVI_APP_ID}.metainfo.xml.in ${PROJECT_BINARY_DIR}/${QOVI_APP_ID}.metainfo.xml @ONLY)
install(FILES ${_dist}/${QOVI_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_BINARY_DIR}/${QOVI_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(_size 16 24 32 48 64 128 256 512)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/icon/hicolor/${_size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps RENAME ${QOVI_APP_ID}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/assets/icon/logo_mark.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${QOVI_APP_ID}.svg)

# The Debian package that owns the library a target links, e.g. libqt6core6 for Qt6::Core.
# Falls back to `fallback` where dpkg cannot tell (another distribution, a library built by hand).
function(qovi_debian_package target fallback out)
  set(_package ${fallback})
  find_program(_dpkg dpkg)
  if(_dpkg AND TARGET ${target})
    get_target_property(_location ${target} LOCATION)
    if(_location)
      file(REAL_PATH "${_location}" _real)
      execute_process(COMMAND ${_dpkg} -S "${_real}" OUTPUT_VARIABLE _owner RESULT_VARIABLE _rc ERROR_QUIET)
      if(_rc EQUAL 0 AND _owner MATCHES "^([^:,]+)")
        set(_package ${CMAKE_MATCH_1})
      endif()
    endif()
  endif()
  set(${out} ${_package} PARENT_SCOPE)
endfunction()

set(_depends)
foreach(_pair
    "Qt6::Core|libqt6core6" "Qt6::Gui|libqt6gui6" "Qt6::Widgets|libqt6widgets6" "Qt6::Network|libqt6network6"
    "Qt6::Svg|libqt6svg6" "QCoro6::Core|libqcoro6core0" "QCoro6::Network|libqcoro6network0"
    "yaml-cpp|libyaml-cpp0.7" "LibArchive::LibArchive|libarchive13")
  string(REPLACE "|" ";" _pair "${_pair}")
  list(GET _pair 0 _target)
  list(GET _pair 1 _fallback)
  qovi_debian_package(${_target} ${_fallback} _package)
  if(_target MATCHES "^Qt6::")
    string(APPEND _package " (>= ${Qt6_VERSION})")
  endif()
  list(APPEND _depends "${_package}")
endforeach()
list(REMOVE_DUPLICATES _depends)
list(APPEND _depends "libc6" "libstdc++6")
list(JOIN _depends ", " QOVI_DEB_DEPENDS)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qovi)
set(CPACK_PACKAGE_VENDOR QOVI)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "QOVI <support@qovi.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Private, censorship-resistant internet access")
set(CPACK_PACKAGE_DESCRIPTION "QOVI imports subscriptions and other providers' configurations and routes the\ncomputer's traffic through the sing-box core.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://qovi.app)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${QOVI_DEB_DEPENDS}")
include(CPack)
