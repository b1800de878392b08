# Run by CPack in its staging tree before the package is made.
#  - Every man page compressed as Debian has them (gzip -9n: no name, no time).
#  - The programs stripped, their debug symbols kept apart in
#    debug-symbols/usr/lib/debug/usr/bin/NAME.debug beside the package, tied to
#    the program by a debug link (gdb looks there when the files are
#    installed under /usr/lib/debug).
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")

file(GLOB_RECURSE pages "${stage}/*.[0-9]")
list(FILTER pages INCLUDE REGEX "/man/man[0-9]/[^/]+$")
foreach(page ${pages})
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${page} failed")
  endif()
endforeach()

set(debug_dir "${CPACK_PACKAGE_DIRECTORY}/debug-symbols/usr/lib/debug/usr/bin")
file(MAKE_DIRECTORY "${debug_dir}")
file(GLOB programs "${stage}/usr/bin/*" "${stage}/bin/*")
foreach(program ${programs})
  get_filename_component(name "${program}" NAME)
  set(symbols "${debug_dir}/${name}.debug")
  foreach(step
      "objcopy;--only-keep-debug;--compress-debug-sections;${program};${symbols}"
      "strip;--strip-unneeded;--remove-section=.comment;${program}"
      "objcopy;--add-gnu-debuglink=${symbols};${program}")
    execute_process(COMMAND ${step} RESULT_VARIABLE status ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${step}: ${err}")
    endif()
  endforeach()
  file(CHMOD "${symbols}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
