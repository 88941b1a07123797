# Debian package of the four programs, their manual pages and the example setup:
#   cpack -G DEB        (in the build directory)
# The package installs below /usr; its dependencies are computed by dpkg-shlibdeps.
set(NLT_PACKAGE_CONTACT
    "fido-nodelist-tools maintainers <maintainers@users.noreply.c-seed-d3dfc1fc.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${NLT_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "FidoNet nodelist tools: maker, nodediff applier, nodediff maker, CRC check")
set(CPACK_PACKAGE_DESCRIPTION
    "Tools with which a FidoNet coordinator keeps his part of the weekly nodelist.\n\
brindle takes in the segment files of lower coordinators, checks them, answers\n\
by netmail and composes the weekly issue with its nodediff; corvel applies\n\
nodediffs to a local nodelist and checks its CRC; dapsen makes the nodediff of\n\
two nodelists; fenwold prints the CRC-16 a nodelist header must carry.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${NLT_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

include(CPack)
