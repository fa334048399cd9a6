# -DSANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; the first report aborts the test that caused it.
option(SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(SANITIZE)
  set(SANITIZER_FLAGS -fsanitize=address,undefined -fsanitize=float-cast-overflow
                      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${SANITIZER_FLAGS})
  add_link_options(${SANITIZER_FLAGS})
endif()

# -DSANITIZE_THREADS=ON builds everything with ThreadSanitizer, for the
# threaded tests (label threads); the first report fails the test.
option(SANITIZE_THREADS "Build with ThreadSanitizer" OFF)
if(SANITIZE_THREADS)
  if(SANITIZE)
    message(FATAL_ERROR "SANITIZE and SANITIZE_THREADS cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
