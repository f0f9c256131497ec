# Runs the release workflow in two copies of the sources, in directories of
# different names and depths, installs each, and checks what a release
# installs: the object and the archive are byte-for-byte the same from both
# builds, name no directory of either, carry no debug information, and the
# build never looked for GoogleTest.
# Usage: cmake -DSOURCE=<repository> -DWORK=<scratch dir> -DREADELF=<readelf> -P release_build.cmake

# What a release build reads (and installs), as paths in the sources.
set(inputs CMakeLists.txt CMakePresets.json LICENSE cmake doc/measurements.md man randombytes)

file(REMOVE_RECURSE "${WORK}")
set(copies "${WORK}/a/noisetap" "${WORK}/second/copy/of/noisetap-src")
foreach(src IN LISTS copies)
  file(MAKE_DIRECTORY "${src}")
  foreach(input IN LISTS inputs)
    get_filename_component(dir "${input}" DIRECTORY)
    file(COPY "${SOURCE}/${input}" DESTINATION "${src}/${dir}")
  endforeach()
  # As a user runs it: without the flags a package build puts in the environment.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=CFLAGS --unset=CXXFLAGS
      --unset=CPPFLAGS --unset=LDFLAGS "${CMAKE_COMMAND}" --workflow --preset release
    WORKING_DIRECTORY "${src}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${CMAKE_COMMAND}" --install build/release --prefix "${src}/prefix"
    WORKING_DIRECTORY "${src}" COMMAND_ERROR_IS_FATAL ANY)
  file(STRINGS "${src}/build/release/CMakeCache.txt" gtest REGEX "GTest")
  if(gtest)
    message(FATAL_ERROR "the release build looked for GoogleTest:\n${gtest}")
  endif()
endforeach()

list(GET copies 0 a)
list(GET copies 1 b)
file(GLOB_RECURSE libs RELATIVE "${a}/prefix" "${a}/prefix/*.o" "${a}/prefix/*.a")
list(SORT libs)
if(NOT libs MATCHES "libnoisetap\\.a;.*noisetap\\.o$")
  message(FATAL_ERROR "expected noisetap.o and libnoisetap.a in the install, found [${libs}]")
endif()
foreach(lib IN LISTS libs)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${a}/prefix/${lib}" "${b}/prefix/${lib}"
    RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${lib} differs between the builds in ${a} and ${b}")
  endif()
  file(STRINGS "${a}/prefix/${lib}" text)
  foreach(dir "${WORK}" "${SOURCE}")
    string(FIND "${text}" "${dir}" at)
    if(at GREATER -1)
      message(FATAL_ERROR "${lib} names ${dir}")
    endif()
  endforeach()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C "${READELF}" -S "${a}/prefix/${lib}" OUTPUT_VARIABLE sections
    COMMAND_ERROR_IS_FATAL ANY)
  if(sections MATCHES "\\.debug_")
    message(FATAL_ERROR "${lib} carries debug information")
  endif()
  message(STATUS "${lib}: identical in both builds, no build path, no debug information")
endforeach()
