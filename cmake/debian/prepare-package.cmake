# Run by CPack in its staging tree before the package is made.
#  - Every man page compressed as Debian has them (gzip -9n: no name, no time).
#  - The programs and the online module stripped, their debug symbols kept
#    apart in debug-symbols/usr/lib/debug/PATH.debug beside the package
#    (usr/bin/NAME.debug for a program), tied to the file by a debug link (gdb
#    looks there when the files are installed under /usr/lib/debug).
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")

file(GLOB_RECURSE pages "${stage}/*.[0-9]")
list(FILTER pages INCLUDE REGEX "/man/man[0-9]/[^/]+$")
foreach(page ${pages})
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${page} failed")
  endif()
endforeach()

file(GLOB programs "${stage}/usr/bin/*" "${stage}/bin/*")
file(GLOB_RECURSE modules "${stage}/*.so")
foreach(program ${programs} ${modules})
  file(RELATIVE_PATH relative "${stage}" "${program}")
  set(symbols "${CPACK_PACKAGE_DIRECTORY}/debug-symbols/usr/lib/debug/${relative}.debug")
  get_filename_component(debug_dir "${symbols}" DIRECTORY)
  file(MAKE_DIRECTORY "${debug_dir}")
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
