# Strict warnings for our own code only; JUCE keeps its own settings.
add_library(orvo_warnings INTERFACE)
target_compile_options(orvo_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wno-unused-parameter -Werror)
