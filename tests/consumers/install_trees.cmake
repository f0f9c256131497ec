# Installs the build tree twice: into TREES/prefix, and into a staging
# prefix that is then moved to TREES/moved, so no installed file may keep
# the path it was installed under.
file(REMOVE_RECURSE "${TREES}")
foreach(dest prefix staging)
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${TREES}/${dest}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(RENAME "${TREES}/staging" "${TREES}/moved")
