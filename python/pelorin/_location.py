# Written by the build: the engine library this package was built beside,
# relative to this folder unless absolute. Empty here, in the source tree.
ENGINE_LIBRARY = ""
