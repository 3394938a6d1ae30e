# Debian's per-module OpenCV packages ship no CMake package file: find the
# headers and libraries ourselves and expose them as OpenCV::<module> targets.
find_path(MORVANE_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
function(morvane_opencv_module module required)
  find_library(MORVANE_OPENCV_${module}_LIBRARY opencv_${module})
  if(NOT MORVANE_OPENCV_${module}_LIBRARY)
    if(required)
      message(FATAL_ERROR "OpenCV module ${module} not found (install libopencv-${module}-dev)")
    endif()
    return()
  endif()
  add_library(OpenCV::${module} UNKNOWN IMPORTED GLOBAL)
  set_target_properties(OpenCV::${module} PROPERTIES
    IMPORTED_LOCATION ${MORVANE_OPENCV_${module}_LIBRARY})
  # Third-party headers are system headers: OpenCV 4.6 warns under C++20.
  target_include_directories(OpenCV::${module} SYSTEM INTERFACE ${MORVANE_OPENCV_INCLUDE_DIR})
endfunction()
morvane_opencv_module(core TRUE)
morvane_opencv_module(imgproc TRUE)
morvane_opencv_module(imgcodecs TRUE)
morvane_opencv_module(photo FALSE)
