# The picture loader's fuzzer, built in the fuzzing configuration only.
if(ALPR_FUZZ)
  alpr_add_fuzzer(NAME fuzz_picture_loader SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_picture_loader.cc LIBS openalpr)
endif()
