# The layers of our code, bottom to top. A target says which layer it belongs
# to, and each layer's headers refuse to be included from a lower one, so
# that a wrong include fails to compile rather than only to read well.
# Tools, tests and benchmarks stand above them all and set no layer.
set(blinkorb_layers FIGURE=1 RASTER=1 SCREEN=2 WINAPI=3 AFX=4 SAVER=5 APP=6)
list(TRANSFORM blinkorb_layers PREPEND BLINKORB_LAYER_)
target_compile_definitions(blinkorb_flags INTERFACE ${blinkorb_layers})

function(blinkorb_layer target layer)
  target_compile_definitions(${target} PRIVATE BLINKORB_LAYER=BLINKORB_LAYER_${layer})
endfunction()
