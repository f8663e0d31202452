# The libraries of the codecs, each found as an imported target
# payfile_lib::<name>: zlib, zstd, lzma, bz2, lz4, isal. The build includes it to
# tell which codecs it builds; the installed package's config includes it to
# find again the libraries that a static libpayfile needs.
#
# payfile_codec_library(<name> [REQUIRED]): finds <name> once; a toolchain
# that links programs statically sets PAYFILE_STATIC_DEPS, and the static
# archive is then taken before a shared library.
function(payfile_codec_library name)
  if(TARGET payfile_lib::${name})
    return()
  endif()
  set(zlib zlib.h z)
  set(zstd zstd.h zstd)
  set(lzma lzma.h lzma)
  set(bz2 bzlib.h bz2)
  set(lz4 lz4frame.h lz4)
  set(isal isa-l/igzip_lib.h isal)
  list(GET ${name} 0 header)
  list(GET ${name} 1 lib)
  set(names ${lib})
  if(PAYFILE_STATIC_DEPS)
    set(names lib${lib}.a ${lib})
  endif()
  find_path(PAYFILE_${name}_INCLUDE ${header})
  find_library(PAYFILE_${name}_LIBRARY NAMES ${names})
  if(PAYFILE_${name}_INCLUDE AND PAYFILE_${name}_LIBRARY)
    add_library(payfile_lib::${name} UNKNOWN IMPORTED)
    set_target_properties(payfile_lib::${name} PROPERTIES
      IMPORTED_LOCATION ${PAYFILE_${name}_LIBRARY}
      INTERFACE_INCLUDE_DIRECTORIES ${PAYFILE_${name}_INCLUDE})
  elseif("REQUIRED" IN_LIST ARGN)
    set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE PARENT_SCOPE)
    set(${CMAKE_FIND_PACKAGE_NAME}_NOT_FOUND_MESSAGE
      "payfile needs ${lib} (${header}), which it was built with" PARENT_SCOPE)
  endif()
endfunction()
