# UPDATER_SANITIZE=address,undefined or thread builds everything with those sanitizers.
set(UPDATER_SANITIZE "" CACHE STRING "Sanitizers to build with (for example address,undefined or thread)")
if(UPDATER_SANITIZE)
  add_compile_options(-fsanitize=${UPDATER_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${UPDATER_SANITIZE})
  # Undefined behaviour must fail the test that hit it, not just print a line.
  if(UPDATER_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
    add_link_options(-fno-sanitize-recover=undefined)
  endif()
endif()
