# What the Windows x64 build adds (cmake/MinGW64Toolchain.cmake, driven by
# scripts/build-windows.sh).

# GCC cannot keep the stack of a Windows x64 function aligned to 32 or 64
# bytes, so a spilled AVX register must never be stored with an aligned move.
# The assembler writes every aligned vector move as an unaligned one, which
# runs as fast on aligned data and cannot fault on unaligned data.
add_compile_options(-Wa,-muse-unaligned-vector-move)

# What ships carries no symbols (the static runtime brings its own).
add_link_options($<$<CONFIG:Release>:-s>)
