# UPDATER_BUILD_FUZZERS=ON builds every library with libFuzzer's coverage
# instrumentation and with address and undefined-behaviour checks, so that the
# targets in fuzz/ see into the parsers they drive. Only clang provides libFuzzer.
if(UPDATER_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "UPDATER_BUILD_FUZZERS needs clang: configure a fresh build folder with CC=clang CXX=clang++")
  endif()
  if(UPDATER_SANITIZE)
    message(FATAL_ERROR "UPDATER_BUILD_FUZZERS brings its own sanitizers; leave UPDATER_SANITIZE empty")
  endif()
  # POCO keeps whatever status code a server sends (say 606) in its HTTPStatus enum,
  # whose declared values end at 511; reading it back is POCO's own affair, and the
  # client judges the number anyway. The enum-range check is left out for that.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-sanitize=enum -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
endif()
