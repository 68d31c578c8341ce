# Compiles through ccache where it is installed: the sources change little between two builds of
# a checkout. The cache is the folder "ccache" of the build tree, so a fresh clone starts cold
# and a repeat build starts warm; a CCACHE_DIR set when the build runs wins, so that developers
# can share one cache between checkouts (with CCACHE_BASEDIR set to the folder above them).
find_program(HNCTL_CCACHE ccache)
if(HNCTL_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER /bin/sh ${CMAKE_CURRENT_LIST_DIR}/ccache-launcher.sh
                                  ${CMAKE_BINARY_DIR}/ccache ${HNCTL_CCACHE})
endif()
