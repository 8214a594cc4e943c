# Linux i686 with clang, for the fuzzers: libFuzzer's runtime for i386 comes
# with clang, not with gcc. Everything is built with coverage for libFuzzer;
# only the fuzzer programs link its driver.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_FLAGS_INIT "-m32 -fsanitize=fuzzer-no-link")
set(CMAKE_CXX_FLAGS_INIT "-m32 -fsanitize=fuzzer-no-link")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
