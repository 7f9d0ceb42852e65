# Windows build: every program goes into bin/, and the DLLs it needs (the
# compiler's runtime, Qt with its platform plugin, FFmpeg and the encoders,
# glog) are copied there, so that bin/ runs as it stands (under Wine too).
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
# glog: LOG(ERROR) keeps working where wingdi.h defines ERROR.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00
  GLOG_NO_ABBREVIATED_SEVERITIES)
# The runtime DLLs are shipped anyway (Qt needs them); libgcc is linked in.
add_link_options(-static-libgcc)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
  OUTPUT_VARIABLE _stdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_seh-1.dll
  OUTPUT_VARIABLE _libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
find_file(QUILLON_WINPTHREAD_DLL libwinpthread-1.dll
  PATHS /usr/x86_64-w64-mingw32/lib /usr/x86_64-w64-mingw32/bin NO_DEFAULT_PATH)
set(_runtime_dlls ${_stdcxx} ${_libgcc} ${QUILLON_WINPTHREAD_DLL})
foreach(_prefix IN LISTS QUILLON_WINDOWS_PREFIXES)
  file(GLOB _dlls "${_prefix}/bin/*.dll" "${_prefix}/lib/*.dll")
  list(FILTER _dlls EXCLUDE REGEX "d\\.dll$")  # Qt debug DLLs, if any
  list(APPEND _runtime_dlls ${_dlls})
  foreach(_kind platforms styles)
    file(GLOB _plugins "${_prefix}/plugins/${_kind}/*.dll")
    list(FILTER _plugins EXCLUDE REGEX "d\\.dll$")
    if(_plugins)
      file(COPY ${_plugins} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${_kind})
    endif()
  endforeach()
endforeach()
file(COPY ${_runtime_dlls} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
