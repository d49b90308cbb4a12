# Warnings for the project's own targets.
function(webinstaller_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
  # The lock annotations of common/ThreadSafety.h are checked by clang only.
  if(WEBINSTALLER_THREAD_SAFETY AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
  if(WEBINSTALLER_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
