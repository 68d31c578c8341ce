# The compiler launcher of cmake/ccache.cmake, run as: sh ccache-launcher.sh CACHE_DIR CCACHE
# COMPILER ARGUMENTS...; ccache keeps its objects in CACHE_DIR unless CCACHE_DIR names a folder.
: "${CCACHE_DIR:=$1}"
export CCACHE_DIR
ccache=$2
shift 2
exec "$ccache" "$@"
