# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE). The
# Debian package comes only from a build that scripts/make-package.sh
# configures: under /usr, with a maintainer who signs its changelog. Any
# other build would make a package that installs below /usr/local and that
# dpkg refuses for want of a maintainer, so cpack stops here with one line
# (which CMake frames with the file's name), rather than with CPack's own.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_GREETING_PACKAGE_BUILD)
    message(FATAL_ERROR " Make the Debian package with scripts/make-package.sh [DIR] in the source tree; this build is not configured for it")
endif()
