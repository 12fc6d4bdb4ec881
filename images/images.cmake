# Rasterises the SVG drawings of this folder into PNGs of fixed pixel sizes.
# Included from the top-level list file; sets ZEMBOLT_IMAGE_DIR and
# ZEMBOLT_IMAGE_PNGS for the resource step and adds the target zembolt_images.

find_program(RSVG_CONVERT rsvg-convert)
if(NOT RSVG_CONVERT)
  message(FATAL_ERROR
    "rsvg-convert not found: it is needed to rasterise the pictures in "
    "${CMAKE_CURRENT_LIST_DIR}. Install it with: apt-get install librsvg2-bin")
endif()

set(ZEMBOLT_IMAGE_DIR ${CMAKE_CURRENT_BINARY_DIR}/images)
file(MAKE_DIRECTORY ${ZEMBOLT_IMAGE_DIR})

# name width height: the window designs rely on these sizes, so they are
# fixed here rather than taken from the drawings. Each picture is made at
# the size it is shown at, so that nothing is decoded beyond what is shown
# or scaled again at every paint.
set(_zembolt_images
  icon          96  95
  glyph_test    32  30
  glyph_save    32  32
  glyph_finish  32  32
  glyph_play    32  32
  glyph_stop    32  32
  stopwatch    136  68
  ok_hand       66  66
  tick          32  32
  speaker       64  64
)

# One PNG of an SVG drawing at a fixed pixel size.
function(zembolt_rasterise svg png width height)
  get_filename_component(_dir ${png} DIRECTORY)
  get_filename_component(_file ${png} NAME)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${RSVG_CONVERT} --format=png --width=${width} --height=${height} --output=${png} ${svg}
    DEPENDS ${svg}
    COMMENT "Rasterising ${_file} (${width}x${height})"
    VERBATIM)
endfunction()

set(ZEMBOLT_IMAGE_PNGS)
list(LENGTH _zembolt_images _zembolt_count)
math(EXPR _zembolt_last "${_zembolt_count} - 1")
foreach(_i RANGE 0 ${_zembolt_last} 3)
  math(EXPR _iw "${_i} + 1")
  math(EXPR _ih "${_i} + 2")
  list(GET _zembolt_images ${_i} _name)
  list(GET _zembolt_images ${_iw} _width)
  list(GET _zembolt_images ${_ih} _height)
  set(_svg ${CMAKE_CURRENT_LIST_DIR}/${_name}.svg)
  set(_png ${ZEMBOLT_IMAGE_DIR}/${_name}.png)
  zembolt_rasterise(${_svg} ${_png} ${_width} ${_height})
  list(APPEND ZEMBOLT_IMAGE_PNGS ${_png})
endforeach()

add_custom_target(zembolt_images ALL DEPENDS ${ZEMBOLT_IMAGE_PNGS})

# The desktop icon: the window icon's drawing on a square canvas (icon
# themes want square icons), as a scalable icon and at the fixed sizes.
file(READ ${CMAKE_CURRENT_LIST_DIR}/icon.svg _icon)
set(_canvas [[width="96" height="95" viewBox="0 0 96 95"]])
string(FIND "${_icon}" "${_canvas}" _at)
if(_at EQUAL -1)
  message(FATAL_ERROR "images/icon.svg: expected the canvas ${_canvas}")
endif()
string(REPLACE "${_canvas}" [[width="96" height="96" viewBox="0 -0.5 96 96"]] _icon "${_icon}")
set(ZEMBOLT_DESKTOP_ICON ${ZEMBOLT_IMAGE_DIR}/desktop/zembolt.svg)
file(CONFIGURE OUTPUT ${ZEMBOLT_DESKTOP_ICON} CONTENT "${_icon}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/icon.svg)
set(ZEMBOLT_DESKTOP_ICON_SIZES 48 96)
set(_desktop_pngs)
foreach(_size ${ZEMBOLT_DESKTOP_ICON_SIZES})
  set(_png ${ZEMBOLT_IMAGE_DIR}/desktop/${_size}x${_size}/zembolt.png)
  zembolt_rasterise(${ZEMBOLT_DESKTOP_ICON} ${_png} ${_size} ${_size})
  list(APPEND _desktop_pngs ${_png})
endforeach()
add_custom_target(zembolt_desktop_icons ALL DEPENDS ${_desktop_pngs})
unset(_icon)
unset(_canvas)
unset(_at)
unset(_desktop_pngs)
unset(_size)

unset(_zembolt_images)
unset(_zembolt_count)
unset(_zembolt_last)
unset(_i)
unset(_iw)
unset(_ih)
unset(_name)
unset(_width)
unset(_height)
unset(_svg)
unset(_png)
