# -DSANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; the first report aborts the test that caused it.
option(SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(SANITIZE)
  set(SANITIZER_FLAGS -fsanitize=address,undefined -fsanitize=float-cast-overflow
                      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${SANITIZER_FLAGS})
  add_link_options(${SANITIZER_FLAGS})
endif()
