# Nothing to build: the Qt named by QT_ROOT_DIR is used (see the x64-windows-qovi triplet).
set(VCPKG_POLICY_EMPTY_PACKAGE enabled)
