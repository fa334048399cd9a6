# Floating-point results are fixed down to the order of every addition, so no
# build may contract a multiply and an add into one rounding or reassociate.
set(KERNEL_FLOAT_FLAGS -ffp-contract=off -fno-fast-math)

function(use_kernel_flags target)
  target_compile_options(${target} PRIVATE ${KERNEL_FLOAT_FLAGS} -Wall -Wextra -Wpedantic)
endfunction()
