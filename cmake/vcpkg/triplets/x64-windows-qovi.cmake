# x64-windows, except that QCoro finds the Qt of the Qt installer instead of vcpkg's own.
set(VCPKG_TARGET_ARCHITECTURE x64)
set(VCPKG_CRT_LINKAGE dynamic)
set(VCPKG_LIBRARY_LINKAGE dynamic)

# Tracked: a different Qt gives QCoro a different binary-cache key.
set(VCPKG_ENV_PASSTHROUGH QT_ROOT_DIR)
if(PORT STREQUAL "qcoro")
  if(NOT DEFINED ENV{QT_ROOT_DIR})
    message(FATAL_ERROR "QT_ROOT_DIR must name the Qt installation QCoro is built against")
  endif()
  file(TO_CMAKE_PATH "$ENV{QT_ROOT_DIR}" _qt_root)
  set(VCPKG_CMAKE_CONFIGURE_OPTIONS "-DCMAKE_PREFIX_PATH=${_qt_root}")
endif()
