# Installation and the Debian package: `cmake --install` puts the executable
# into bin/, the bash completion into share/bash-completion/completions/ and the
# manual page into share/man/man1/; `cpack -G DEB` packs the same three files as
# tq-k8s_<version>_<arch>.deb, its dependencies taken by dpkg-shlibdeps from
# what the executable links.

include(GNUInstallDirs)

# Folders that the installation makes are 0755, narrowed by the umask; those
# of the package are 0755 whatever the umask (package-folders.cmake).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS tq-k8s RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES cmd/tq-k8s.bash
  DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" RENAME tq-k8s)
install(FILES cmd/tq-k8s.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tq-k8s)
set(CPACK_PACKAGE_CONTACT "tq-k8s maintainers" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "stands up, updates and tears down the velmora platform on Kubernetes")
set(CPACK_PACKAGE_DESCRIPTION
  "tq-k8s renders a release's values file, creates a one-node kind cluster, installs the\nplatform's Helm chart, builds the services from source, seeds MongoDB and installs\nk3s, kind and helm, by running the host's own tools through bash.")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/package-folders.cmake")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
