# WEBINSTALLER_SANITIZE=address builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; =thread with ThreadSanitizer.
if(WEBINSTALLER_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(WEBINSTALLER_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT WEBINSTALLER_SANITIZE STREQUAL "")
  message(FATAL_ERROR "WEBINSTALLER_SANITIZE must be empty, 'address' or 'thread'")
endif()
