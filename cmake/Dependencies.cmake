# Third-party libraries: Arrow C++ from the pinned pyarrow wheel, the rest
# from Debian's packages (see scripts/bootstrap.sh).

find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
find_package(TBB REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)

# Arrow: headers and shared libraries of the pyarrow wheel. The Python
# interpreter that owns it is ZETH_PYTHON (the project venv by default).
if(NOT ZETH_PYTHON)
  if(DEFINED Python_EXECUTABLE)
    set(ZETH_PYTHON "${Python_EXECUTABLE}")
  elseif(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/.venv/bin/python")
    set(ZETH_PYTHON "${CMAKE_CURRENT_SOURCE_DIR}/.venv/bin/python")
  else()
    find_program(ZETH_PYTHON NAMES python3 python REQUIRED)
  endif()
endif()

execute_process(
  COMMAND "${ZETH_PYTHON}" -c
    "import pyarrow as pa; pa.create_library_symlinks(); print(pa.__version__); print(pa.get_include()); print(pa.get_library_dirs()[0])"
  OUTPUT_VARIABLE _pa_out RESULT_VARIABLE _pa_rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _pa_rc EQUAL 0)
  message(FATAL_ERROR "pyarrow is not importable by ${ZETH_PYTHON}; run scripts/bootstrap.sh")
endif()
string(REPLACE "\n" ";" _pa_lines "${_pa_out}")
list(GET _pa_lines 0 PYARROW_VERSION)
list(GET _pa_lines 1 PYARROW_INCLUDE_DIR)
list(GET _pa_lines 2 PYARROW_LIB_DIR)
set(ZETH_PYARROW_PIN "26.0.1")
if(NOT PYARROW_VERSION STREQUAL ZETH_PYARROW_PIN)
  message(FATAL_ERROR "pyarrow ${PYARROW_VERSION} found; the module is built against ${ZETH_PYARROW_PIN}")
endif()
message(STATUS "Arrow C++ from pyarrow ${PYARROW_VERSION}: ${PYARROW_LIB_DIR}")

foreach(_lib arrow arrow_compute)
  find_library(_path_${_lib} NAMES ${_lib} PATHS "${PYARROW_LIB_DIR}" NO_DEFAULT_PATH REQUIRED)
  add_library(arrow::${_lib} SHARED IMPORTED)
  set_target_properties(arrow::${_lib} PROPERTIES
    IMPORTED_LOCATION "${_path_${_lib}}"
    INTERFACE_INCLUDE_DIRECTORIES "${PYARROW_INCLUDE_DIR}")
endforeach()
set_property(TARGET arrow::arrow_compute APPEND PROPERTY INTERFACE_LINK_LIBRARIES arrow::arrow)

# Binaries built here find the wheel's libraries without LD_LIBRARY_PATH.
set(CMAKE_BUILD_RPATH "${PYARROW_LIB_DIR}")
