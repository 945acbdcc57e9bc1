# find_package(polyfit): the library polyfit::polyfit and its header.
include("${CMAKE_CURRENT_LIST_DIR}/polyfitTargets.cmake")
