# SPDX-License-Identifier: MIT
# Run by CPack on the staged files of every package before it packs them:
# adds what Debian asks of each binary package (copyright, changelog,
# lintian overrides, doc-base entries), compresses the manual pages and
# strips the programs and libraries.

find_program(GZIP gzip REQUIRED)
find_program(STRIP strip REQUIRED)

# gzip -9n: no name or time stamp in the file, so that builds are reproducible.
function(gzip_to source target)
  execute_process(COMMAND ${GZIP} -9n -c ${source} OUTPUT_FILE ${target} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source} failed")
  endif()
  file(CHMOD ${target} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

set(here ${CPACK_DQ76180B_PACKAGING_DIR})
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} c)
  set(package ${CPACK_DEBIAN_${c}_PACKAGE_NAME})
  set(usr ${CPACK_TEMPORARY_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX})
  if(NOT IS_DIRECTORY ${usr})
    message(FATAL_ERROR "no staged files of component ${component} in ${usr}")
  endif()

  set(doc ${usr}/share/doc/${package})
  file(MAKE_DIRECTORY ${doc})
  file(COPY_FILE ${CPACK_DQ76180B_COPYRIGHT} ${doc}/copyright)
  gzip_to(${here}/changelog ${doc}/changelog.gz)
  foreach(kind lintian doc-base)
    if(EXISTS ${here}/${kind}/${package})
      set(folder ${usr}/share/${kind})
      if(kind STREQUAL lintian)
        set(folder ${folder}/overrides)
      endif()
      file(MAKE_DIRECTORY ${folder})
      file(COPY_FILE ${here}/${kind}/${package} ${folder}/${package})
    endif()
  endforeach()

  # As dh_strip does: no symbols a program does not need, no compiler notes.
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${usr}/*)
  foreach(binary IN LISTS files)
    if(IS_SYMLINK ${binary})
      continue()
    endif()
    file(READ ${binary} magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      execute_process(COMMAND ${STRIP} --remove-section=.comment --remove-section=.note --strip-unneeded ${binary}
        RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "strip ${binary} failed")
      endif()
    endif()
  endforeach()

  file(GLOB_RECURSE pages ${usr}/share/man/*)
  foreach(page IN LISTS pages)
    if(NOT page MATCHES "\\.gz$")
      gzip_to(${page} ${page}.gz)
      file(REMOVE ${page})
    endif()
  endforeach()
endforeach()
