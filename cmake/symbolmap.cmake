# Symbol maps for the Windows programs. A mingw build has no PDB, so the
# crash handler cannot ask DbgHelp for the names of the program's own
# functions; instead each program gets <program>.sym beside it, written at
# build time from the linker's symbol table: one symbol per line,
# "<address> <type> <name>" as nm prints it, names demangled without their
# parameter lists, and first a line "<image base> A __ImageBase", so that
# an address can be turned into an offset from the image base.
#
# quillon_add_symbol_map(TARGET) writes the map after every link of TARGET.

get_filename_component(_nm_dir "${CMAKE_NM}" DIRECTORY)
get_filename_component(_nm_name "${CMAKE_NM}" NAME)
string(REGEX REPLACE "nm$" "c++filt" _cxxfilt_name "${_nm_name}")
string(REGEX REPLACE "nm\\.exe$" "c++filt.exe" _cxxfilt_name "${_cxxfilt_name}")
set(QUILLON_CXXFILT "${_nm_dir}/${_cxxfilt_name}")
if(NOT CMAKE_NM OR NOT CMAKE_OBJDUMP OR NOT EXISTS "${QUILLON_CXXFILT}")
  message(FATAL_ERROR "symbol maps need nm, objdump and c++filt of the toolchain (nm: '${CMAKE_NM}')")
endif()

function(quillon_add_symbol_map target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DCXXFILT=${QUILLON_CXXFILT}
            -DOBJDUMP=${CMAKE_OBJDUMP}
            -DPROGRAM=$<TARGET_FILE:${target}>
            -DMAP=$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.sym
            -P ${PROJECT_SOURCE_DIR}/cmake/writesymbolmap.cmake
    COMMENT "Symbol map of ${target}"
    VERBATIM)
endfunction()
