# SPDX-License-Identifier: MIT
# Writes a pkg-config file whose paths start from its own folder
# (${pcfiledir}), so that an installed tree still works after it was moved;
# only absolute install dirs stay as they are. The input names them
# @pc_prefix@, @pc_libdir@ and @pc_includedir@.
function(dq76180b_configure_pkgconfig input output)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
  else()
    file(RELATIVE_PATH pc_dir_to_prefix "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
    string(REGEX REPLACE "/$" "" pc_dir_to_prefix "${pc_dir_to_prefix}")
    set(pc_prefix "\${pcfiledir}/${pc_dir_to_prefix}")
  endif()
  foreach(dir LIBDIR INCLUDEDIR)
    string(TOLOWER "pc_${dir}" pc_variable)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(${pc_variable} "${CMAKE_INSTALL_${dir}}")
    else()
      set(${pc_variable} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  configure_file(${input} ${output} @ONLY)
endfunction()
