# The example hosts through the installed package, as a host's build sees it:
#   -DSTEP=install  BUILD_DIR PREFIX EXPECT: `cmake --install` into an empty
#       PREFIX, which then holds every file of EXPECT (paths in PREFIX)
#   -DSTEP=pkg-config or -DSTEP=cmake-package  PREFIX LIBDIR WORK EXAMPLES SAMPLES
#       C_COMPILER C_FLAGS TOOLCHAIN PYTHON TEST_DIR [RUNNER EXE]: build the
#       examples from PREFIX alone, once with pkg-config and once with
#       find_package(ZXBMP), and run them on the samples. RUNNER (a list)
#       starts a Windows program under wine; the DLLs lie beside it; EXE
#       is the programs' suffix.
# Each step works in a folder of its own, so ctest may run them in parallel.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}\nexited ${rc}\n${out}${err}")
  endif()
  set(RUN_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
  foreach(path ${EXPECT})
    if(NOT EXISTS ${PREFIX}/${path})
      message(FATAL_ERROR "the install gave no ${path}")
    endif()
  endforeach()
  return()
endif()

separate_arguments(flags UNIX_COMMAND "${C_FLAGS}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(STEP STREQUAL "pkg-config")
  # Only the installed .pc files, none of the machine's.
  set(ENV{PKG_CONFIG_LIBDIR} ${PREFIX}/${LIBDIR}/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  run(pkg-config --cflags --libs zxbmp)
  separate_arguments(package UNIX_COMMAND "${RUN_OUTPUT}")
  foreach(example load-save icon-pages)
    run(${C_COMPILER} ${flags} -std=c99 -Wall -Wextra -Werror -pedantic
        ${EXAMPLES}/${example}.c ${package} -o ${WORK}/${example})
  endforeach()
  # A host finds the libraries at run time as any does: on Linux through
  # the loader's path, on Windows beside the program.
  set(ENV{LD_LIBRARY_PATH} ${PREFIX}/${LIBDIR})
  file(GLOB dlls ${PREFIX}/*.dll)
  if(dlls)
    file(COPY ${dlls} DESTINATION ${WORK})
  endif()
  set(bin ${WORK})
elseif(STEP STREQUAL "cmake-package")
  set(options)
  if(C_FLAGS)
    set(options "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${C_FLAGS}")
  endif()
  run(${CMAKE_COMMAND} -S ${EXAMPLES} -B ${WORK}/build -G Ninja
      -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_PREFIX_PATH=${PREFIX} ${options})
  run(${CMAKE_COMMAND} --build ${WORK}/build)
  set(bin ${WORK}/build)
else()
  message(FATAL_ERROR "STEP is install, pkg-config or cmake-package, not '${STEP}'")
endif()

# Every layout of the samples that Pillow also reads: a copy with the same
# pixels, and the top-left pixel the host names is the one Pillow sees.
foreach(sample bmp-1bit bmp-4bit bmp-8bit bmp-24bit bmp-24bit-topdown bmp-32bit bmp-rle4
               bmp-rle8 os2-4bit os2-8bit os2-24bit)
  run(${RUNNER} ${bin}/load-save${EXE} ${SAMPLES}/${sample}.bmp ${WORK}/${sample}-copy.bmp)
  string(STRIP "${RUN_OUTPUT}" line)
  run(${PYTHON} ${TEST_DIR}/samePicture.py ${SAMPLES}/${sample}.bmp ${WORK}/${sample}-copy.bmp
      "${line}")
endforeach()

run(${RUNNER} ${bin}/icon-pages${EXE} ${SAMPLES}/icon-3pages.ico)
string(REPLACE "\r" "" RUN_OUTPUT "${RUN_OUTPUT}")  # a Windows program's text lines
set(want "${SAMPLES}/icon-3pages.ico: icon, 3 pages
page 1: 16 x 16, 4 bits per pixel
page 2: 32 x 32, 8 bits per pixel
page 3: 48 x 48, 32 bits per pixel
")
if(NOT RUN_OUTPUT STREQUAL want)
  message(FATAL_ERROR "icon-pages listed\n${RUN_OUTPUT}instead of\n${want}")
endif()
message(STATUS "the examples built through ${STEP} load, save and list as they should")
