# Warnings for the project's own targets.
function(webinstaller_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
  if(WEBINSTALLER_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
