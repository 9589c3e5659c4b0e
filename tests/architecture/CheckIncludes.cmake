# SPDX-License-Identifier: Apache-2.0
# Checks that every source and header of the programs and libraries includes only headers of its
# own target and of the targets it links (directly, or through their public link interface), and
# that every header belongs to a target. Run as
#   cmake -DMANIFEST=<file> -P CheckIncludes.cmake
# where the manifest (written at configure time) sets:
#   include_targets          the targets to check
#   include_roots            folders below which every *.h must belong to a target
#   include_dirs             every folder of the project that is on some include path
#   <target>_files           the target's sources and headers, absolute
#   <target>_reaches         the targets whose headers it may include, itself first
# A header belongs to the target that lists it, or else to the target that compiles the .cpp of
# the same name beside it.

cmake_minimum_required(VERSION 3.25)

if(NOT MANIFEST)
  message(FATAL_ERROR "CheckIncludes.cmake needs -DMANIFEST=<file>")
endif()
include(${MANIFEST})

set(problems)

# Header ownership.
foreach(target IN LISTS include_targets)
  foreach(file IN LISTS ${target}_files)
    if(file MATCHES "\\.h$")
      set(owner_of_${file} ${target})
    endif()
  endforeach()
endforeach()
foreach(target IN LISTS include_targets)
  foreach(file IN LISTS ${target}_files)
    if(file MATCHES "^(.*)\\.cpp$")
      set(header ${CMAKE_MATCH_1}.h)
      if(EXISTS ${header} AND NOT DEFINED owner_of_${header})
        set(owner_of_${header} ${target})
        list(APPEND ${target}_files ${header})
      endif()
    endif()
  endforeach()
endforeach()
foreach(root IN LISTS include_roots)
  file(GLOB_RECURSE headers ${root}/*.h)
  foreach(header IN LISTS headers)
    if(NOT DEFINED owner_of_${header})
      file(RELATIVE_PATH shown ${SOURCE_ROOT} ${header})
      list(APPEND problems "${shown} belongs to no target")
    endif()
  endforeach()
endforeach()

# Includes.
foreach(target IN LISTS include_targets)
  foreach(file IN LISTS ${target}_files)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    get_filename_component(folder ${file} DIRECTORY)
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "include[ \t]*[<\"]([^>\"]+)[>\"]")
        continue()
      endif()
      set(name ${CMAKE_MATCH_1})
      set(found)
      foreach(dir IN ITEMS ${folder} ${include_dirs})
        if(EXISTS ${dir}/${name} AND NOT IS_DIRECTORY ${dir}/${name})
          get_filename_component(found ${dir}/${name} ABSOLUTE)
          break()
        endif()
      endforeach()
      if(NOT found OR NOT DEFINED owner_of_${found})
        continue()  # a system or generated header
      endif()
      set(owner ${owner_of_${found}})
      if(NOT owner IN_LIST ${target}_reaches)
        file(RELATIVE_PATH shown ${SOURCE_ROOT} ${file})
        list(APPEND problems "${shown} (${target}) includes ${name}, a header of ${owner}, which ${target} does not link")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Includes that cross the targets' layers:\n  ${text}")
endif()
list(LENGTH include_targets count)
message(STATUS "Includes keep to the layers of ${count} targets")
