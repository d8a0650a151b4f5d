# Fills the catalogue's description files for a built package:
#   cmake -DSOURCE=catalog/ -DOUTPUT=DIR -DPROJECT_VERSION=V -DTESSARIN_PACKAGE_ID=ID
#         -DAUF2=tessarin.auf2 -DLANGUAGE=English.tessarin.aul2 [-DXXHSUM=xxhsum] -P catalog.cmake
# The release's address and the licence are left for the maintainer to fill
# in when the package is published; without xxhsum, so are the hashes.
set(RELEASE_URL "FILL IN: the address of tessarin-${PROJECT_VERSION}.au2pkg.zip on its release page")
set(LICENSE "FILL IN: the licence the release is published under")
string(TIMESTAMP RELEASE_DATE "%Y-%m-%d" UTC)
function(xxh128 file into)
  if(XXHSUM)
    execute_process(COMMAND ${XXHSUM} -H2 ${file} OUTPUT_VARIABLE out RESULT_VARIABLE failed)
    if(NOT failed)
      string(REGEX MATCH "^[0-9a-f]+" hash "${out}")
      set(${into} ${hash} PARENT_SCOPE)
      return()
    endif()
  endif()
  get_filename_component(name ${file} NAME)
  set(${into} "FILL IN: xxhsum -H2 ${name}" PARENT_SCOPE)
endfunction()
xxh128(${AUF2} AUF2_XXH128)
xxh128(${LANGUAGE} LANGUAGE_XXH128)
file(GLOB_RECURSE templates RELATIVE ${SOURCE} ${SOURCE}/*.json.in)
foreach(template ${templates})
  string(REGEX REPLACE "\\.in$" "" target ${template})
  configure_file(${SOURCE}/${template} ${OUTPUT}/${target} @ONLY)
endforeach()
