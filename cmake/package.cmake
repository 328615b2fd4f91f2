# Installation and the Debian package: `cmake --install` puts the executable
# into bin/, the bash completion into share/bash-completion/completions/, the
# manual page (gzip -9n) into share/man/man1/, the copyright and changelog into
# share/doc/tq-k8s/ and lintian's override into share/lintian/overrides/;
# `cpack -G DEB` packs the same files as tq-k8s_<version>-<revision>_<arch>.deb,
# its dependencies taken by dpkg-shlibdeps from what the executable links, and
# recommending the packages of the host tools its commands run.

include(GNUInstallDirs)

# Folders that the installation makes are 0755, narrowed by the umask; those
# of the package are 0755 whatever the umask (package-folders.cmake).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS tq-k8s RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES cmd/tq-k8s.bash
  DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" RENAME tq-k8s)

set(TQ_MAINTAINER "tq-k8s maintainers <tq-k8s@velmora.example>" CACHE STRING
  "Maintainer of the Debian package: a name and an address")
set(TQ_DEBIAN_REVISION 1 CACHE STRING "Debian revision of the package")
set(TQ_DEBIAN_VERSION "${PROJECT_VERSION}-${TQ_DEBIAN_REVISION}")

# Compressed as Debian wants them: gzip -9n keeps no name or time stamp.
set(tq_doc "${PROJECT_BINARY_DIR}/doc")
configure_file(cmake/debian/changelog.in "${tq_doc}/changelog.Debian" @ONLY)
set(tq_gzipped "${tq_doc}/tq-k8s.1.gz" "${tq_doc}/changelog.Debian.gz")
add_custom_command(OUTPUT ${tq_gzipped}
  COMMAND sh -c "gzip -9nc \"$1\" > \"$2\" && gzip -9nc \"$3\" > \"$4\"" sh
          "${PROJECT_SOURCE_DIR}/cmd/tq-k8s.1" "${tq_doc}/tq-k8s.1.gz"
          "${tq_doc}/changelog.Debian" "${tq_doc}/changelog.Debian.gz"
  DEPENDS cmd/tq-k8s.1 "${tq_doc}/changelog.Debian"
  VERBATIM)
add_custom_target(tq_doc ALL DEPENDS ${tq_gzipped})

install(FILES "${tq_doc}/tq-k8s.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES cmake/debian/copyright "${tq_doc}/changelog.Debian.gz"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/tq-k8s")
install(FILES cmake/debian/lintian-overrides
  DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME tq-k8s)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tq-k8s)
set(CPACK_PACKAGE_CONTACT "${TQ_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${TQ_DEBIAN_REVISION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "stands up, updates and tears down the velmora platform on Kubernetes")
set(CPACK_PACKAGE_DESCRIPTION
  "tq-k8s renders a release's values file, creates a one-node kind cluster,\ninstalls the platform's Helm chart, builds the services from source, seeds\nMongoDB and installs k3s, kind and helm, by running the host's own tools\nthrough bash.")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/package-folders.cmake")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The host tools the commands run that Debian packages: kind, k3s, kubectl and
# helm come from `tq-k8s install`.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sudo, curl, openssl, docker.io, git, make")
include(CPack)
