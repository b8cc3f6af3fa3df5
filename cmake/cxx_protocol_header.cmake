# Renames, in the wayland-scanner client header given as -D header=FILE, the
# arguments that protocols name with a C++ keyword (the layer shell's
# "namespace"), so that C++ can include it. Only names standing as an
# argument are touched: a type or pointer before them, a comma or a closing
# parenthesis after.
file(READ "${header}" text)
foreach(keyword namespace class delete new template this operator)
  string(REGEX REPLACE "([ *])${keyword}([,)])" "\\1${keyword}_\\2" text "${text}")
endforeach()
file(WRITE "${header}" "${text}")
